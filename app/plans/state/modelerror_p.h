#pragma once

#include <exception>

#include "app/service/usermodelerror.h"
#include "toolkit/model/model.h"

namespace corvalen::app::detail {

// The error handler the access and store models share (see handleAccessModelError).
void handlePlansModelError(toolkit::Model &model, std::exception_ptr error,
                           const UserModelErrorHandler &onError, bool notify);

} // namespace corvalen::app::detail
