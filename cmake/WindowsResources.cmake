# The programs' icons and version resources in their .exe files. The icons are drawn by the
# programs' own drawing code, so the drawing tool is built for the machine the build runs on
# (resources/icons, a project of its own) and run there.
include(ExternalProject)
enable_language(RC)

set(qob_host_icons ${CMAKE_BINARY_DIR}/host-icons)
ExternalProject_Add(host_icon_files
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/resources/icons
    BINARY_DIR ${qob_host_icons}/build
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${qob_host_icons}/build/IconFiles)
set(qob_icon_files ${qob_host_icons}/drawn/qob.ico ${qob_host_icons}/drawn/qob-server.ico)
add_custom_command(OUTPUT ${qob_icon_files}
    COMMAND ${qob_host_icons}/build/IconFiles ${qob_host_icons}/drawn
    DEPENDS host_icon_files ${qob_host_icons}/build/IconFiles VERBATIM)
add_custom_target(windows_icons DEPENDS ${qob_icon_files})

set(qob_rc_patch 0)
if(PROJECT_VERSION_PATCH)
    set(qob_rc_patch ${PROJECT_VERSION_PATCH})
endif()
set(QOB_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${qob_rc_patch},0")
set(QOB_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${qob_rc_patch}.0")

# qob_program_resources(TARGET ICON DESCRIPTION)
function(qob_program_resources target icon description)
    set(QOB_RC_NAME ${target})
    set(QOB_RC_ICON ${qob_host_icons}/drawn/${icon})
    set(QOB_RC_DESCRIPTION ${description})
    set(QOB_RC_MANIFEST ${CMAKE_BINARY_DIR}/resources/${target}.exe.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/resources/windows/program.manifest.in ${QOB_RC_MANIFEST}
        @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/resources/windows/program.rc.in
        ${CMAKE_BINARY_DIR}/resources/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/${target}.rc)
    set_source_files_properties(${CMAKE_BINARY_DIR}/resources/${target}.rc
        TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${QOB_RC_ICON};${QOB_RC_MANIFEST}")
    add_dependencies(${target} windows_icons)
endfunction()

qob_program_resources(QOB qob.ico "Artikelnummern in der Zwischenablage ohne Leerzeichen")
qob_program_resources(QOB_Server qob-server.ico "Meldungs-Server für QOB")

# QOB_Server's messages for its entries in the event log, a message table in its .exe
# (the installation registers the .exe as the entries' source).
string(REPLACE "windres" "windmc" qob_windmc "${CMAKE_RC_COMPILER}")
set(qob_events ${CMAKE_BINARY_DIR}/resources/events)
add_custom_command(OUTPUT ${qob_events}/events.rc ${qob_events}/MSG00409.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qob_events}
    COMMAND ${qob_windmc} -h ${qob_events} -r ${qob_events}
        ${CMAKE_SOURCE_DIR}/resources/windows/events.mc
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/windows/events.mc VERBATIM)
add_custom_target(event_messages DEPENDS ${qob_events}/events.rc ${qob_events}/MSG00409.bin)
target_sources(QOB_Server PRIVATE ${qob_events}/events.rc)
set_source_files_properties(${qob_events}/events.rc TARGET_DIRECTORY QOB_Server PROPERTIES
    GENERATED ON COMPILE_OPTIONS "-I${qob_events}")
add_dependencies(QOB_Server event_messages)
