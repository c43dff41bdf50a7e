// The library's dotted four-part version: the project version of the build (CMakeLists.txt).
#pragma once

#ifndef NIMBREL_SDK_VERSION
#error "NIMBREL_SDK_VERSION is set by the build"
#endif
