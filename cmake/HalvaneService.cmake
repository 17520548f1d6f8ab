# The systemd user unit of `halvane --service`, made from
# resources/halvane/halvane.service.in.
#
# `cmake --install` writes it into <prefix>/OSTREL_SYSTEMD_USER_UNIT_DIR with
# ExecStart naming bin/halvane under the prefix of that install (also when
# --prefix is given there). The default, share/systemd/user, is a folder
# that the user's service manager searches under each usual prefix: /usr,
# /usr/local and ~/.local. An absolute folder is used as it is (for example
# the one `pkg-config --variable=systemduserunitdir systemd` names).
#
# A copy in the build folder, halvane.service, names the built program; the
# unit's test checks it with systemd-analyze.
set(OSTREL_SYSTEMD_USER_UNIT_DIR "share/systemd/user" CACHE STRING
    "Folder of the systemd user unit, relative to the install prefix or absolute")

set(halvane_unit_template ${CMAKE_SOURCE_DIR}/resources/halvane/halvane.service.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${halvane_unit_template})

set(HALVANE_EXECUTABLE "$<TARGET_FILE:halvane>")
configure_file(${halvane_unit_template} ${CMAKE_BINARY_DIR}/halvane.service.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/halvane.service
     INPUT ${CMAKE_BINARY_DIR}/halvane.service.in)
unset(HALVANE_EXECUTABLE)

if(IS_ABSOLUTE "${OSTREL_SYSTEMD_USER_UNIT_DIR}")
    set(halvane_unit_destination "${OSTREL_SYSTEMD_USER_UNIT_DIR}")
else()
    set(halvane_unit_destination "\${CMAKE_INSTALL_PREFIX}/${OSTREL_SYSTEMD_USER_UNIT_DIR}")
endif()
install(CODE "
    set(HALVANE_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/bin/halvane\")
    configure_file(\"${halvane_unit_template}\"
                   \"${CMAKE_BINARY_DIR}/unit-install/halvane.service\" @ONLY)
    file(INSTALL DESTINATION \"${halvane_unit_destination}\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/unit-install/halvane.service\")
")
