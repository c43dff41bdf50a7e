// The two callback interfaces the engine context calls: the engine's event sink (events raised
// by nodes, threads and the device notifier) and the facade's processing-graph callback. Both are
// declared once, with the engine interface.
#pragma once

#include "engine/src/libinterface/engine_event_sink.h"
#include "engine/src/libinterface/engine_notify.h"
