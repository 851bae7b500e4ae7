# What `cmake --install` puts into the prefix, and where.
#
# Unix: bin/forecast, share/man/man1/forecast.1, and the read-me, the
# changelog and the copyright file in share/doc/forecast/. Windows:
# forecast.exe and README.txt (CR LF line ends) side by side, the whole of
# what a user unpacks.
# scripts/package.sh makes the packages from these trees.

if(WIN32)
  set(FORECAST_INSTALL_BINDIR .)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  include(GNUInstallDirs)
  set(FORECAST_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/forecast.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The changelog holds the one list of departures that the manual's NOTES
  # points to, so it goes where the manual says.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_SOURCE_DIR}/doc/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
endif()
