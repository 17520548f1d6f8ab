# Helpers shared by the folders' CMakeLists.

# ostrel_sources(<out-var>): the .cpp files of the current folder that belong to
# a library: every *.cpp except *_test.cpp, *_fuzz.cpp and main.cpp.
function(ostrel_sources out)
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER all EXCLUDE REGEX "(_test|_fuzz)\\.cpp$")
    list(FILTER all EXCLUDE REGEX "/main\\.cpp$")
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# ostrel_unit_tests(LIBS <libs...> [GUI] [PREFIX <p>]): one CTest test per
# *_test.cpp in the current folder, named <p><file name> (the prefix keeps
# apart tests of equal file names in different programs). GUI tests get a
# main() that creates a QApplication on the offscreen platform; the others use
# GoogleTest's own main().
function(ostrel_unit_tests)
    cmake_parse_arguments(ARG "GUI" "PREFIX" "LIBS;LABELS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        set(name ${ARG_PREFIX}${name})
        add_executable(${name} ${src})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock)
        if(ARG_GUI)
            target_link_libraries(${name} PRIVATE test_gui_main)
        else()
            target_link_libraries(${name} PRIVATE GTest::gtest_main)
        endif()
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            TIMEOUT 600
            LABELS "unit;${ARG_LABELS}")
    endforeach()
endfunction()
