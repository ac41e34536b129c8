/*
 * Raises SIGINT in the calling thread, so an installed handler has run before the call returns.
 */
#include <csignal>

#include "tests/common/break_request.h"

void request_break() { std::raise(SIGINT); }
