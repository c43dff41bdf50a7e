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
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/NimbrelVoiceConfig.cmake ${CMAKE_BINARY_DIR}/NimbrelVoiceConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NimbrelVoice)
# The pkg-config file finds the prefix from its own folder, so an installed tree can move.
file(RELATIVE_PATH NV_PC_PREFIX_FROM_PCDIR /nv/${CMAKE_INSTALL_LIBDIR}/pkgconfig /nv)
string(REGEX REPLACE "/$" "" NV_PC_PREFIX_FROM_PCDIR "${NV_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/nimbrelvoice.pc.in ${CMAKE_BINARY_DIR}/nimbrelvoice.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/nimbrelvoice.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
