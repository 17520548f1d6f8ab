# The version of the programs and of their Debian packages has one home: the
# newest entry of debian/changelog, "ostrel (1.0.0) unstable; ...". This sets
# OSTREL_CHANGELOG_VERSION to its leading numbers (up to four, as project()
# takes them) before project(); a changed changelog configures again.
set(ostrel_changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
file(STRINGS ${ostrel_changelog} ostrel_changelog_head LIMIT_COUNT 1)
if(NOT ostrel_changelog_head MATCHES "^ostrel \\(([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)[^)]*\\)")
    message(FATAL_ERROR "debian/changelog: no version in its first line: ${ostrel_changelog_head}")
endif()
set(OSTREL_CHANGELOG_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ostrel_changelog})
unset(ostrel_changelog)
unset(ostrel_changelog_head)
