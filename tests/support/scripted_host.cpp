#include "support/scripted_host.h"
