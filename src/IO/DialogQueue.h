#pragma once
// The asynchronous dialogs: message, question, text input and login requests wait in one queue
// and are answered one at a time, oldest first. Each request is a record of the asynchronous
// request list; once its dialog is answered the next pump fires the dialog event (63) with its
// map and the next queued dialog opens:
//   input    {"id", "result" (the text), "value" (the text read as a number, 0 for none), "status"}
//   question {"id", "result" ("1" or ""), "value" (1 or 0), "status" (1 yes, 0 no)}
//   message  {"id", "status": 1}
//   login    {"id", "username", "password", "status" (user name length + 1, 0 for Cancel or an
//            empty user name)}
// Where nobody can answer, a dialog takes its cancel answer at once (Backend/Dialog).
//
// Main thread only.

#include <cstdint>

// Each returns the request id.
int32_t DialogQueue_AddInput(const char* caption, const char* prompt, const char* defaultText);
int32_t DialogQueue_AddQuestion(const char* caption, const char* text);
int32_t DialogQueue_AddMessage(const char* caption, const char* text);
int32_t DialogQueue_AddLogin(const char* userName, const char* password);
// Requests still waiting (tests).
int DialogQueue_Count();

// show_message_async, show_question_async, get_integer_async, get_string_async and
// get_login_async.
void DialogQueue_RegisterBuiltins();
