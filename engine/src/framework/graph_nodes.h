// Every node class that the engine's capture, receive and render graphs hold.
//
// The processing nodes (resampler, capture pre-processing, capture mixer, post-processing,
// playback mixer, background-music source) are placeholders that pass frames through
// (processing_nodes_standin.h); their own headers take its place here when they are built.
#pragma once

#include "engine/src/framework/AutoDec.h"
#include "engine/src/framework/AutoEnc.h"
#include "engine/src/framework/Dmx.h"
#include "engine/src/framework/FecUnWrap.h"
#include "engine/src/framework/FecWrap.h"
#include "engine/src/framework/NetSink.h"
#include "engine/src/framework/NetSrc.h"
#include "engine/src/framework/Pack.h"
#include "engine/src/framework/Unpack.h"
#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/processing_nodes_standin.h"
#include "engine/src/libAudioDevice/AudCapDs.h"
#include "engine/src/libAudioDevice/AudCapLoopBack.h"
#include "engine/src/libAudioDevice/AudRndDs.h"
