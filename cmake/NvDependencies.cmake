# Everything here comes from Debian's -dev packages (scripts/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Protobuf REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(SNAPPY REQUIRED IMPORTED_TARGET snappy)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
# Single-precision FFTW: the capture chain's transforms (aec/real_transform.h).
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
# The library uses only its exported voice-activity core (audiodsp/fvad.cpp); the rest of it
# serves as a test oracle and benchmark anchor.
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h REQUIRED)
add_library(nv_mp3lame INTERFACE)
target_link_libraries(nv_mp3lame INTERFACE ${MP3LAME_LIBRARY})
target_include_directories(nv_mp3lame INTERFACE ${MP3LAME_INCLUDE_DIR})
if(NV_BUILD_TESTS OR NV_TSAN)
  find_package(GTest REQUIRED)
  # The loopback HTTP(S) server of the test fixtures.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  include(GoogleTest)
endif()
