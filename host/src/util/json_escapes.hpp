// The lone-surrogate repair is part of the public JSON interface; this header stays for the
// host's own includes.
#pragma once

#include "host/json.hpp"
