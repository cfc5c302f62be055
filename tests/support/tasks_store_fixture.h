#pragma once

#include "tasks_db.h"
#include "tasks_store.h"

#include <QString>
#include <memory>

// A task database and its store of a test's own, made on first use: on the file given, or
// on the file the settings variable db_file names when none is. Release ends both, so that
// the next use opens the file afresh, as a new start of the program would.
class TtasksStoreFixture {
public:
    explicit TtasksStoreFixture(const QString &aFileName = QString())
        : FFileName(aFileName) {}
    ~TtasksStoreFixture() { Release(); }

    TtasksDB &Db() {
        if (!FDb)
            FDb = std::make_unique<TtasksDB>(FFileName);
        return *FDb;
    }
    TtasksStore &Store() {
        if (!FStore)
            FStore = std::make_unique<TtasksStore>(Db());
        return *FStore;
    }
    void Release() {
        FStore.reset();
        FDb.reset();
    }

private:
    QString FFileName;
    std::unique_ptr<TtasksDB> FDb;
    std::unique_ptr<TtasksStore> FStore;
};
