include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS NimbrelVoice EXPORT NimbrelVoiceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/NimbrelVoice)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/inc/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/NimbrelVoice
  FILES_MATCHING PATTERN "*.h")
install(EXPORT NimbrelVoiceTargets NAMESPACE NimbrelVoice::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NimbrelVoice)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/NimbrelVoiceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/NimbrelVoiceConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NimbrelVoice)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/NimbrelVoiceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/NimbrelVoiceConfig.cmake ${CMAKE_BINARY_DIR}/NimbrelVoiceConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NimbrelVoice)
configure_file(${CMAKE_SOURCE_DIR}/cmake/nimbrelvoice.pc.in ${CMAKE_BINARY_DIR}/nimbrelvoice.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/nimbrelvoice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
