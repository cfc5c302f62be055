// A program on one library of the task list alone, so that the build test can read which
// shared libraries that library brings with it. It calls into the library, so that its
// code is linked in, not only named on the link line.
#ifdef KELO_PROBE_CLI
#include "tasks_cli.h"
int main(int argc, char *argv[]) {
    return TasksCli::Main(argc, argv);
}
#else
#include "tasks_db.h"
#include "tasks_store.h"
int main() {
    TtasksDB database;
    return int(TtasksStore(database).Tags().size());
}
#endif
