// Script texts through the object model's readers of text: the four URI functions and the ISO
// reader of Date.parse. The first byte picks the reader, the rest is the text (a script's text,
// so it ends at the first zero byte). A decoded text is encoded again and that decoded once more;
// a URIError raised on malformed input is caught as a script's try block would.
#include "FuzzHarness.h"

#include "Code/Code_Error.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Date.h"
#include "VM/VM.h"

using namespace fuzz;

namespace {

using Reader = void (*)(RValue*, CInstance*, CInstance*, int32_t, RValue*);

// The reader's result for the text, or undefined when it raised an error.
RValue Read(Reader reader, const RValue& text)
{
    RValue argument = RValue_MakeUndefined();
    RValue_Copy(&argument, &text);
    RValue result = RValue_MakeUndefined();
    try {
        reader(&result, nullptr, nullptr, 1, &argument);
    } catch (const ZVKZLException&) {
        RValue_Free(&result);
        result = RValue_MakeUndefined();
        RValue ignored = RValue_MakeUndefined();
        VM_F_FinishCatch(&ignored, nullptr, nullptr, 0, nullptr);
    }
    RValue_Free(&argument);
    return result;
}

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t choice = input.Byte();
    std::string text(input.Rest());
    text = text.substr(0, text.find('\0'));
    if (choice % 5 == 4) {
        (void)Date_Parse(text.c_str());
        return 0;
    }
    static constexpr Reader kDecoders[2] = {F_JS_DecodeURI, F_JS_DecodeURIComponent};
    static constexpr Reader kEncoders[2] = {F_JS_EncodeURI, F_JS_EncodeURIComponent};
    const bool component = (choice & 1) != 0;
    RValue value = Text(text);
    if (choice % 5 >= 2) {
        RValue encoded = Read(kEncoders[component], value);
        RValue decoded = Read(kDecoders[component], encoded);
        RValue_Free(&decoded);
        RValue_Free(&encoded);
    } else {
        RValue decoded = Read(kDecoders[component], value);
        if (decoded.Kind() == VALUE_STRING) {
            RValue encoded = Read(kEncoders[component], decoded);
            RValue again = Read(kDecoders[component], encoded);
            RValue_Free(&again);
            RValue_Free(&encoded);
        }
        RValue_Free(&decoded);
    }
    RValue_Free(&value);
    return 0;
}

void Seeds()
{
    const char* texts[] = {
        "http://x/a%20b?c=d#e%2F%3b",
        "a%20b%2Fc%3F%C3%A9%F0%9F%98%80",
        "%E0%A4%A",
        "%C0%AF%ED%A0%80%F4%90%80%80",
        "a b/?#[]\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
        "2001-11-12T13:14:15.016+02:00",
    };
    for (uint8_t choice = 0; choice < 5; ++choice)
        for (const char* text : texts)
            Seed(std::string(1, static_cast<char>(choice)) + text);
}

} // namespace

const FuzzTarget g_FuzzTarget = {"uri", true, Run, Seeds};
