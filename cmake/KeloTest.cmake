# kelo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [WIDGETS | CORE] [TIMEOUT <s>])
# One Qt Test executable per unit, registered with CTest. Every test gets its own
# temporary home, config, state and runtime folders so that no test touches the
# user's files or another test's. WIDGETS runs it on the offscreen platform; CORE links
# the test fixtures without any widgets (the test uses KELO_CORE_TEST_MAIN).
function(kelo_add_test name)
    cmake_parse_arguments(T "WIDGETS;CORE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_CORE)
        set(support kelo_test_core)
    else()
        set(support kelo_test_support)
    endif()
    target_link_libraries(${name} PRIVATE kelo_options ${support} Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 180)
    endif()
    set(env
        "KELO_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
        "KELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "QT_QPA_PLATFORM=offscreen"
        "QT_LOGGING_RULES=qt.qpa.*=false")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
