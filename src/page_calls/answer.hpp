// The one answer of a command call: null or a record on success, the error text otherwise.
#pragma once

#include "framework/ipc.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"

namespace page_calls {

inline void answer_call(const framework::InvokeResponder& responder,
                        const CommandResult<>& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject(support::Json(result.error()));
  }
}

inline void answer_call(const framework::InvokeResponder& responder,
                        const CommandResult<support::OrderedJson>& result) {
  if (result) {
    responder.resolve(result->dump());
  } else {
    responder.reject(support::Json(result.error()));
  }
}

}  // namespace page_calls
