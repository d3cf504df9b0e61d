#pragma once

// Everything the application and the window layer call: the toolbox (nibs, windows, controls,
// events, the event loop and timers), bundle resources, read streams and PNG images.
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFReadStream.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/corefoundation/CGDataProvider.h"
#include "platform/corefoundation/CGImage.h"
#include "platform/toolbox/Control.h"
#include "platform/toolbox/Event.h"
#include "platform/toolbox/EventLoop.h"
#include "platform/toolbox/EventTarget.h"
#include "platform/toolbox/Nib.h"
#include "platform/toolbox/ToolboxTypes.h"
#include "platform/toolbox/Window.h"
