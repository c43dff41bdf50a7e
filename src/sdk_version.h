// The library's dotted four-part version, a build setting (-DNIMBREL_SDK_VERSION="a.b.c.d").
#pragma once

#ifndef NIMBREL_SDK_VERSION
#define NIMBREL_SDK_VERSION "2.8.0.236123644"
#endif
