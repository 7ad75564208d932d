/*
 * Queues asynchronous dialog requests and answers them one by one. Adding a request creates a Job
 * and an asynchronous request context that carries it as user data; when the queue was empty, the
 * dialog opens within that same call. The answer is stored in the Job and the context is marked
 * complete, after which Complete builds the script's map, takes the Job off the queue and opens
 * the next dialog. Cleanup finally frees the Job, so the queue itself holds only borrowed
 * pointers.
 */
#include "Code/Code_Library.h"
#include "IO/DialogQueue.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>

#include "Backend/Dialog/Dialog.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Main.h"
#include "IO/ModalDialogs.h"
#include "Code/Async_Queue.h"

namespace {

// The answer texts hold at most this many bytes, as the dialogs' text buffers did.
constexpr size_t kAnswerBytes = 8193;
constexpr int32_t kDialogEvent = 63;

enum class Kind
{
    Input,
    Question,
    Message,
    Login
};

// Belongs to its request context through m_userData and is deleted by Cleanup. It has to outlive
// its place in the queue, because Complete removes it from there first.
struct Job
{
    Kind kind = Kind::Message;
    std::string first, second, third; // input: caption, prompt, default; question and message:
                                      // caption, text; login: user name, password
    HTTP_REQ_CONTEXT* context = nullptr;
    int32_t id = -1;
    // Set once the dialog was opened. An answered job stays at the front until Complete runs, and
    // this keeps ShowNext from asking again.
    bool shown = false;
    int32_t status = 0;
    std::string result, userName, password;
};

std::deque<Job*> s_queue; // oldest first

// Null becomes an empty string, so the dialogs get a valid text for fields a kind of request
// doesn't use.
std::string Cut(const char* text)
{
    std::string s = text != nullptr ? text : "";
    if (s.size() > kAnswerBytes)
        s.resize(kAnswerBytes);
    return s;
}

// Runs the dialog to its end and stores the outcome in the job; the map is built later, in
// Complete.
void Answer(Job& job)
{
    switch (job.kind) {
    case Kind::Message: {
        const DialogRequest request{DialogKind::Message, job.first.c_str(), job.second.c_str(), 1, {"OK"}, 0};
        Dialog_Show(request);
        job.status = 1;
        job.result = "OK";
        break;
    }
    case Kind::Question: {
        // No is the answer when nobody can choose.
        const DialogRequest request{DialogKind::Question, job.first.c_str(), job.second.c_str(), 2, {"Yes", "No"}, 1};
        // Dialog_Show returns the index of the chosen button, and "Yes" is button 0.
        const bool yes = Dialog_Show(request) == 0;
        job.status = yes ? 1 : 0;
        // Complete reads the value out of this text, so "1" becomes 1 and the empty text for No
        // becomes 0.
        job.result = yes ? "1" : "";
        break;
    }
    case Kind::Input: {
        const DialogTextRequest request{false, job.first.c_str(), job.second.c_str(), job.third.c_str(), nullptr};
        // The field starts with the default text, but a cancelled dialog doesn't return it: status
        // is 0 and the result is empty.
        std::string text = job.third;
        job.status = Dialog_AskText(request, &text, nullptr) == 1 ? 1 : 0;
        job.result = job.status == 1 ? Cut(text.c_str()) : std::string();
        break;
    }
    case Kind::Login: {
        const DialogTextRequest request{true, "Login", nullptr, job.first.c_str(), job.second.c_str()};
        std::string user = job.first, password = job.second;
        if (Dialog_AskText(request, &user, &password) == 1) {
            // The user name, '#' and the password fit the answer text; the user name gives way.
            if (password.size() > kAnswerBytes - 1)
                password.resize(kAnswerBytes - 1);
            // The password was cut to 8192 bytes first, so the subtraction can't drop below zero.
            // A password of 100 bytes leaves 8193 - 1 - 100 = 8092 for the user name; one of 8192
            // leaves none.
            if (user.size() + 1 + password.size() > kAnswerBytes)
                user.resize(kAnswerBytes - 1 - password.size());
            job.userName = user;
            job.password = password;
            // "bob" gives 4. An empty name gives 0, the same status as Cancel.
            job.status = user.empty() ? 0 : static_cast<int32_t>(user.size()) + 1;
        } else {
            job.status = 0;
        }
        break;
    }
    }
}

// Opens the oldest request's dialog; its answer completes the record for the next pump.
void ShowNext()
{
    if (s_queue.empty() || s_queue.front()->shown)
        return;
    Job& job = *s_queue.front();
    // Marked before the dialog opens, so a call that gets here while it is up returns at once.
    job.shown = true;
    Answer(job);
    // Comes after Answer, since Complete reads the fields that Answer fills.
    HttpRequest_SetState(job.context, HTTP_REQ_STATE_COMPLETE);
}

// Complete and Cleanup both call this for the same job, so a job that is no longer queued is
// simply passed over.
void Forget(Job* job)
{
    const auto it = std::find(s_queue.begin(), s_queue.end(), job);
    if (it != s_queue.end())
        s_queue.erase(it);
}

// Without the map services the map stays -1, yet the job still leaves the queue and the next
// dialog opens; otherwise one request would block those behind it.
int32_t Complete(HTTP_REQ_CONTEXT*, void* userData, int32_t* asyncLoad)
{
    Job* job = static_cast<Job*>(userData);
    const AsyncMapServices* services = Async_GetMapServices();
    int32_t map = -1;
    if (services != nullptr && services->create != nullptr && services->addText != nullptr &&
        services->addReal != nullptr)
        map = services->create();
    if (map >= 0) {
        services->addReal(map, "id", job->id);
        switch (job->kind) {
        case Kind::Input:
        case Kind::Question:
            services->addText(map, "result", job->result.c_str());
            // Text that doesn't start with a number reads as 0: "12.5" gives 12.5 and "abc" gives
            // 0.
            services->addReal(map, "value", std::atof(job->result.c_str()));
            break;
        case Kind::Login:
            services->addText(map, "username", job->userName.c_str());
            services->addText(map, "password", job->password.c_str());
            break;
        case Kind::Message: break;
        }
        services->addReal(map, "status", job->status);
    }
    *asyncLoad = map;
    // Must precede ShowNext, which looks only at the front: with this answered job still there it
    // would return without opening anything.
    Forget(job);
    ShowNext();
    return kDialogEvent;
}

void Cleanup(HTTP_REQ_CONTEXT* context)
{
    Job* job = static_cast<Job*>(context->m_userData);
    // Cleared before the delete so the context no longer points at the freed job.
    context->m_userData = nullptr;
    if (job == nullptr)
        return;
    Forget(job);
    delete job;
}

int32_t Add(Job* job)
{
    job->context = new HTTP_REQ_CONTEXT(nullptr, 0, Complete, Cleanup, job, true);
    job->id = job->context->m_id;
    s_queue.push_back(job);
    // A size of 1 means nothing was waiting, so the dialog is shown and answered before the id
    // returns to the caller. Otherwise Complete opens it when its turn comes.
    if (s_queue.size() == 1)
        ShowNext();
    return job->id;
}

} // namespace

namespace {

// Copies the texts, so callers may pass pointers into temporary strings. The returned job is
// handed to Add, whose context takes it over.
Job* MakeJob(Kind kind, const char* first, const char* second, const char* third)
{
    Job* job = new Job();
    job->kind = kind;
    job->first = Cut(first);
    job->second = Cut(second);
    job->third = Cut(third);
    return job;
}

} // namespace

int32_t DialogQueue_AddInput(const char* caption, const char* prompt, const char* defaultText)
{
    return Add(MakeJob(Kind::Input, caption, prompt, defaultText));
}
int32_t DialogQueue_AddQuestion(const char* caption, const char* text)
{
    return Add(MakeJob(Kind::Question, caption, text, nullptr));
}
int32_t DialogQueue_AddMessage(const char* caption, const char* text)
{
    return Add(MakeJob(Kind::Message, caption, text, nullptr));
}
int32_t DialogQueue_AddLogin(const char* userName, const char* password)
{
    return Add(MakeJob(Kind::Login, userName, password, nullptr));
}
int DialogQueue_Count() { return static_cast<int>(s_queue.size()); }

// ---- Built-ins -------------------------------------------------------------------------------

namespace {

LIBRARY_BUILTIN(F_ShowMessageAsync)
{
    LIBRARY_NEED(1);
    const std::string text = IO_DialogText(Arg_ToString(args, 0));
    *result = RValue_MakeReal(DialogQueue_AddMessage(Dialog_GetCaption(), text.c_str()));
    IO_Clear();
}
LIBRARY_BUILTIN(F_ShowQuestionAsync)
{
    LIBRARY_NEED(1);
    const std::string text = IO_DialogText(Arg_ToString(args, 0));
    *result = RValue_MakeReal(DialogQueue_AddQuestion(Dialog_GetCaption(), text.c_str()));
    IO_Clear();
}
LIBRARY_BUILTIN(F_GetInputAsync)
{
    LIBRARY_NEED(2);
    const std::string prompt = IO_DialogText(Arg_ToString(args, 0));
    const std::string fallback = IO_DialogText(Arg_ToString(args, 1));
    *result = RValue_MakeReal(DialogQueue_AddInput(Dialog_GetCaption(), prompt.c_str(), fallback.c_str()));
}
LIBRARY_BUILTIN(F_GetLoginAsync)
{
    LIBRARY_NEED(2);
    // Copied before the password argument is converted, so the name doesn't depend on the first
    // pointer staying valid.
    const std::string user = Arg_ToString(args, 0);
    *result = RValue_MakeReal(DialogQueue_AddLogin(user.c_str(), Arg_ToString(args, 1)));
}

} // namespace

void DialogQueue_RegisterBuiltins()
{
    Function_Add("show_message_async", F_ShowMessageAsync, 1, 1);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1, 1);
    // Both names share one function because the map carries the answer as text and as a number;
    // the script picks the one it wants.
    Function_Add("get_integer_async", F_GetInputAsync, 2, 1);
    Function_Add("get_string_async", F_GetInputAsync, 2, 1);
    Function_Add("get_login_async", F_GetLoginAsync, 2, 1);
}
