#pragma once

/// Marks one of the module's six entry points: C linkage, visible in the
/// dynamic symbol table. Everything else in the module stays hidden.
#define ZABROS_EXPORT extern "C" __attribute__((visibility("default")))
