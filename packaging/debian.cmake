# The Debian packages (cpack -G DEB), one per component, as Debian users
# expect them: the batch program with the modules a command-line run needs,
# and each optional module on its own, so that a server that only
# authorizes vouchers gets no GUI, X11, office or print libraries.
#
#   zorvtak          the executable (/usr/bin), its manual page, the example
#                    voucher and the modules net, crypto, codes, barcodes,
#                    image, imagejpeg, odbc and idn
#                    (/usr/lib/<architecture>/zorvtak)
#   zorvtak-imagegd  QR images in GIF and TIFF (libgd, which brings the X11
#                    client libraries and image codecs a batch run never uses)
#   zorvtak-desktop  the desktop windows (Qt 6)
#   zorvtak-report   report output (PDF, spreadsheet, printing: cairo,
#                    libxlsxwriter, CUPS)
#   zorvtak-office   spreadsheet automation (LibreOffice through UNO)
#
# zorvtak recommends the others, so that a default install works as a single
# package did; each of them depends on zorvtak of the same version. The
# library dependencies of every package are computed by dpkg-shlibdeps.
# None has maintainer scripts: the modules lie in a private folder, which
# needs no ldconfig, so install, remove and purge leave nothing behind.
# No Homepage field: the project has none to name.
# Each package's description begins with its own synopsis line (a common
# CPACK_PACKAGE_DESCRIPTION_SUMMARY would be put before every one of them).
set(CPACK_PACKAGE_NAME zorvtak)
set(CPACK_PACKAGE_VERSION 2.63)
set(CPACK_PACKAGE_CONTACT "zorvtak maintainers <maintainers@zorvtak.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(_zorv_version "${CPACK_PACKAGE_VERSION}")
set(_zorv_packages batch imagegd)
set(_zorv_recommends zorvtak-imagegd)
foreach(_c DESKTOP REPORT OFFICE)
  if(ZORV_${_c})
    string(TOLOWER ${_c} _l)
    list(APPEND _zorv_packages ${_l})
    list(APPEND _zorv_recommends zorvtak-${_l})
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL ${_zorv_packages})

set(CPACK_DEBIAN_BATCH_PACKAGE_NAME zorvtak)
set(CPACK_COMPONENT_BATCH_DESCRIPTION "Batch interface to the tax authority's electronic-invoice services
A command-line program that business software starts once per job: it
authorizes one voucher with the electronic-invoice service (CSV, DBF or
database input) or runs one query, and leaves its results in zorvcae.csv
and its failures in zorverro.txt.")
# The PEM conversion runs the openssl program, and the zone database holds
# the authority's time zone; the ODBC drivers serve database input, xclip
# the clipboard on a desktop.
set(CPACK_DEBIAN_BATCH_PACKAGE_DEPENDS "openssl, tzdata")
list(APPEND _zorv_recommends odbc-mariadb odbc-mdbtools xclip)
list(JOIN _zorv_recommends ", " CPACK_DEBIAN_BATCH_PACKAGE_RECOMMENDS)

set(CPACK_DEBIAN_IMAGEGD_PACKAGE_NAME zorvtak-imagegd)
set(CPACK_COMPONENT_IMAGEGD_DESCRIPTION "GIF and TIFF images of the zorvtak batch interface
The image module of zorvtak that writes the voucher's QR code as a GIF or
TIFF file (libgd, libtiff). Without it a run asked for those formats writes
no QR image and says why on standard error; PNG, BMP and JPEG images do
not need it.")
set(CPACK_DEBIAN_IMAGEGD_PACKAGE_DEPENDS "zorvtak (= ${_zorv_version})")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zorvtak-desktop)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "Desktop windows of the zorvtak batch interface
The Qt 6 windows of zorvtak: message boxes, pickers, notices, the table
editors and the report preview, loaded by a run that shows a window on a
desktop. Without it, boxes go to the terminal or standard error.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zorvtak (= ${_zorv_version})")
# The Spanish texts of the kit's own dialogs.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "qt6-translations-l10n")

set(CPACK_DEBIAN_REPORT_PACKAGE_NAME zorvtak-report)
set(CPACK_COMPONENT_REPORT_DESCRIPTION "Report output of the zorvtak batch interface
The report engines of zorvtak's utility library: PDF (cairo), spreadsheet
(libxlsxwriter) and printing on a CUPS queue. Without it, reports print
as plain text through lp.")
set(CPACK_DEBIAN_REPORT_PACKAGE_DEPENDS "zorvtak (= ${_zorv_version})")

set(CPACK_DEBIAN_OFFICE_PACKAGE_NAME zorvtak-office)
set(CPACK_COMPONENT_OFFICE_DESCRIPTION "Spreadsheet automation of the zorvtak batch interface
The spreadsheets of zorvtak's utility library, written by LibreOffice Calc
through UNO in a headless office of the run's own.")
set(CPACK_DEBIAN_OFFICE_PACKAGE_DEPENDS "zorvtak (= ${_zorv_version})")
set(CPACK_DEBIAN_OFFICE_PACKAGE_SUGGESTS "libreoffice-calc-nogui | libreoffice-calc")

# Every package carries the copyright and changelog Debian asks for.
set(_zorv_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog
                OUTPUT_FILE ${_zorv_changelog} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
# Lintian's findings that do not hold for a package are overridden in
# packaging/<package>.lintian-overrides, each with its reason.
foreach(_c ${_zorv_packages})
  string(TOUPPER ${_c} _u)
  set(_name ${CPACK_DEBIAN_${_u}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_zorv_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_name} COMPONENT ${_c})
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${_name}.lintian-overrides)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/${_name}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${_name} COMPONENT ${_c})
  endif()
endforeach()

include(CPack)
