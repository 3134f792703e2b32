#pragma once

// The expiry notice moved to the plan status helpers.
#include "app/plans/planstatus.h"
