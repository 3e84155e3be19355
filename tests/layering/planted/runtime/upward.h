#pragma once
// A runtime header that reaches up into core: the layering check must refuse it.
#include "core/frame_presenter.h"
