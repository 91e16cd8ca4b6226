# kelvo-service's installation and its Debian package: the program, its manual page and a hardened systemd unit that
# runs it as the system user kelvo-service with its data in /var/lib/kelvo-service.
# Included from packaging/CMakeLists.txt, which defines the helpers used here and makes the packages.

set(service_packaging "${CMAKE_CURRENT_LIST_DIR}")

install(TARGETS kelvo-service RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT service)

# The unit names the program where it is installed, so it is written at install time, under the prefix in force then
# (/usr for the package, whatever `cmake --install --prefix` says otherwise).
set(service_unit "${CMAKE_CURRENT_BINARY_DIR}/service/kelvo-service.service")
install(CODE "
    set(KELVO_SERVICE_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvo-service\")
    configure_file(\"${service_packaging}/kelvo-service.service.in\" \"${service_unit}\" @ONLY)"
    COMPONENT service)
install(FILES "${service_unit}" DESTINATION lib/systemd/system COMPONENT service)

kelvo_compressed_doc("${service_packaging}/kelvo-service.1" man/kelvo-service.1)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/doc/man/kelvo-service.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
    COMPONENT service)
kelvo_package_docs(service kelvo-service)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kelvo-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
# adduser makes the system user in postinst.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "postgresql")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    "${service_packaging}/postinst" "${service_packaging}/prerm" "${service_packaging}/postrm")
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "music service for the KELVO PLAY player
kelvo-service serves accounts, collections, published MP3 files, the public
catalogue, votes, PIN scopes and test orders to the player over HTTP and JSON.
It keeps its data in SQLite, or in PostgreSQL when several instances share one
database behind a reverse proxy.

The package runs it as a hardened systemd service, kelvo-service.service, as
the system user kelvo-service on 127.0.0.1:8787 with its data in
/var/lib/kelvo-service.")
