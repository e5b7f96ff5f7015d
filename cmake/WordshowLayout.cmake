# WordshowLayout.cmake - the ready-to-run folder, described once as install() rules:
#
#   plughost                the host; it serves www/ beside itself and finds lib/ through RPATH
#   wordshow.so             the plug-in
#   lib/libmongoose.so      the web-server library, which the plug-in opens as ./lib/libmongoose.so
#   data/ewords.txt         the word list, which the plug-in reads as data/ewords.txt
#   www/cgi/clockpage.cgi   the CGI page
#
# The plug-in opens its files relative to the working folder, so the host runs from inside the
# folder; the layout is fixed by those paths, not by the GNU install folders.
# `cmake --install BUILD --prefix P` lays it out in P; the `stage` target lays it out in
# ${STAGE_DIR} with the same rules, for the tests and scripts/run.sh.
set(STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(WORDSHOW_COMPONENT wordshow)

function(wordshow_install_layout)
  install(TARGETS plughost RUNTIME DESTINATION . COMPONENT ${WORDSHOW_COMPONENT})
  install(TARGETS wordshow LIBRARY DESTINATION . COMPONENT ${WORDSHOW_COMPONENT})
  install(TARGETS mongoose LIBRARY DESTINATION lib COMPONENT ${WORDSHOW_COMPONENT})
  install(FILES data/ewords.txt data/ewords-copyright.txt DESTINATION data
    COMPONENT ${WORDSHOW_COMPONENT})
  install(PROGRAMS $<TARGET_FILE:clockpage> DESTINATION www/cgi RENAME clockpage.cgi
    COMPONENT ${WORDSHOW_COMPONENT})

  add_custom_target(stage ALL
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${STAGE_DIR}
            --component ${WORDSHOW_COMPONENT} "$<$<BOOL:$<CONFIG>>:--config;$<CONFIG>>"
    DEPENDS plughost wordshow mongoose clockpage
    COMMENT "Laying out the stage in ${STAGE_DIR}"
    VERBATIM COMMAND_EXPAND_LISTS)
endfunction()
