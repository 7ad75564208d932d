#pragma once
// The platform layer's failure text: a call that fails returns false or null and leaves one
// line here saying what failed and why (the system library's own text included), for the
// caller to log or show. Each thread keeps its own text; a success leaves it untouched.

// Replaces this thread's failure text (printf format; outside text goes in through "%s").
// The arguments may include the current text itself (Backend_GetError()).
void Backend_SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// This thread's last failure text; "" when none was set.
const char* Backend_GetError();
void Backend_ClearError();
