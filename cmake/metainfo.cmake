# The software centre's description (AppStream metainfo), made from
# resources/desktop/org.salvenda.salvenda.metainfo.xml.in.
#
# Software centres fetch screenshots from the web, so the description lists
# the pictures of docs/screenshots only when SALVENDA_SCREENSHOTS_URL says
# where that folder is published; without it the description goes without.
set(SALVENDA_SCREENSHOTS_URL "" CACHE STRING
    "Web address where docs/screenshots is published, for the software centre's screenshots")

# salvenda_metainfo(OUTPUT URL): writes the description to OUTPUT, with the
# screenshots under URL when URL is not empty.
function(salvenda_metainfo output url)
  set(SALVENDA_METAINFO_SCREENSHOTS "")
  if(url)
    string(REGEX REPLACE "/+$" "" url "${url}")
    set(shots
        "respaldo-en-curso.png|La ventana principal empaquetando las carpetas marcadas|The main window packing the checked folders"
        "selector-de-carpetas.png|Elegir una carpeta para la lista|Choosing a folder for the list"
        "cuenta-atras-apagado.png|La espera antes de apagar la computadora|The wait before the computer powers off")
    set(type "default")
    string(APPEND SALVENDA_METAINFO_SCREENSHOTS "  <screenshots>\n")
    foreach(shot IN LISTS shots)
      string(REPLACE "|" ";" parts "${shot}")
      list(GET parts 0 file)
      list(GET parts 1 caption)
      list(GET parts 2 caption_en)
      string(APPEND SALVENDA_METAINFO_SCREENSHOTS
             "    <screenshot type=\"${type}\">\n"
             "      <caption>${caption}</caption>\n"
             "      <caption xml:lang=\"en\">${caption_en}</caption>\n"
             "      <image>${url}/${file}</image>\n"
             "    </screenshot>\n")
      set(type "extra")
    endforeach()
    string(APPEND SALVENDA_METAINFO_SCREENSHOTS "  </screenshots>\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/org.salvenda.salvenda.metainfo.xml.in ${output} @ONLY)
endfunction()
