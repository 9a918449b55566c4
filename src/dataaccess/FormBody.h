#pragma once

// The form encoding is the gateway protocol's: it lives with it.
#include "wire/FormBody.h"
