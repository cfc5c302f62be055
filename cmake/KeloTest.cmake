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
    # The precompiled Qt headers of the fixture library with the same Qt modules: a test
    # without widgets may still bring in Qt's Gui through a library it links.
    set(donor ${support})
    if(T_CORE)
        kelo_brings_qt_gui(gui ${T_LIBS})
        if(gui)
            set(donor kelo_test_support)
        endif()
    endif()
    kelo_precompile_like(${name} ${donor})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 180)
    endif()
    # A sanitizer build runs every test a few times slower, and more so on a busy machine:
    # CTest gives it twice the time before it ends it.
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
    endif()
    set(env
        "KELO_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
        "KELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "QT_QPA_PLATFORM=offscreen"
        "QT_LOGGING_RULES=qt.qpa.*=false")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# Sets <out> to true when one of the targets (or a library they pass on to what links them)
# is Qt's Gui module, whose headers a test's precompiled header must then have been made with.
function(kelo_brings_qt_gui out)
    set(found FALSE)
    set(queue ${ARGN})
    set(seen)
    while(queue AND NOT found)
        list(POP_FRONT queue item)
        if(item IN_LIST seen OR item MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET ${item})
            continue()
        endif()
        list(APPEND seen ${item})
        if(item STREQUAL "Qt6::Gui" OR item STREQUAL "Qt6::Widgets")
            set(found TRUE)
        else()
            get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
            if(passed)
                list(APPEND queue ${passed})
            endif()
        endif()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
