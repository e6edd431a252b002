# Windows resources of a program: its manifest (version, per-monitor DPI
# awareness, long paths, common controls 6), its version block and, when a
# native render_picture is at hand, the program icon rendered from
# resources/pictures/salvenda.svg.
#
#   salvenda_windows_resources(<target> <name> <file name> <description>)
# The description goes into the version block: plain ASCII, as the resource
# compiler reads the file in the build machine's code page.

if(SALVENDA_HOST_RENDER_PICTURE)
  set(SALVENDA_ICON ${PROJECT_BINARY_DIR}/salvenda.ico)
  add_custom_command(OUTPUT ${SALVENDA_ICON}
    COMMAND ${SALVENDA_HOST_RENDER_PICTURE} --icon ${PROJECT_SOURCE_DIR}/resources/pictures/salvenda.svg
            ${SALVENDA_ICON} 16 24 32 48 64 128 256
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/pictures/salvenda.svg VERBATIM)
  add_custom_target(salvenda_icon DEPENDS ${SALVENDA_ICON})
endif()

function(salvenda_windows_resources target name file description)
  set(SALVENDA_RC_NAME ${name})
  set(SALVENDA_RC_FILE ${file})
  set(SALVENDA_RC_DESCRIPTION ${description})
  set(SALVENDA_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  if(SALVENDA_ICON)
    set(SALVENDA_RC_ICON "salvenda_icon ICON \"${SALVENDA_ICON}\"")
  else()
    set(SALVENDA_RC_ICON "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.manifest.in ${SALVENDA_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${SALVENDA_RC_MANIFEST};${SALVENDA_ICON}")
  if(SALVENDA_ICON)
    add_dependencies(${target} salvenda_icon)
  endif()
endfunction()
