#pragma once
// The checked-read outcome lives with the key-value store interface.
#include "platform/kv/read_result.h"
