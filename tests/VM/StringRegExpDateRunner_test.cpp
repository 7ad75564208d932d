// String, RegExp and Date of the object model through the runner: bytecode programs call the
// methods on string values and on objects and print what they computed. Arrays are shown
// through JSON.stringify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectModelScript.h"

using namespace om;

namespace {

// One row of a table. Building the row runs nothing: `value` is a function that writes bytecode,
// and what it computes is known once the runner has printed it. `expect` is then compared with
// that line character by character.
struct Case
{
    // Appears just in a failure message. The comparison itself goes by position, line i against
    // row i.
    const char* what;
    std::string expect;
    // The rows of a table end up in one program and reuse names such as "r" and "m", so a row that
    // reads such a name must assign it first, usually through Then.
    Expr value;
};

// Runs every case's value through String() and compares the printed lines.
void RunCases(const std::vector<Case>& cases, std::vector<BytecodeEntry> more = {},
              std::vector<std::pair<std::string, int32_t>> scripts = {})
{
    // The whole table becomes a single program and a single start of the runner. The price is that
    // rows are not isolated: an error that escapes one row can cost the lines of the rows after
    // it.
    CBytecode c;
    // Everything is compared as text, so null prints as "null" and the number -1 and the string
    // "-1" look alike. A row that must tell them apart compares inside the program, or asks for
    // the type.
    for (const Case& k : cases)
        Show(c, CallValueOf(Global("String"), {k.value}));
    // `more` adds code entries beside the program, and `scripts` pairs a script name with the
    // index of its entry. The tables here use index 1 for their first added entry.
    BytecodeGame game = ObjectModelGame(c, std::move(more));
    game.scripts = std::move(scripts);
    const RunnerRun r = RunBytecodeGame(game);
    // The skip returns from this helper and not from the test that called it. The calling tests
    // have nothing after their RunCases call, so no check runs without output to look at.
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    // A failed exit code does not stop the function, so the lines printed before the failure are
    // still compared and show which row was reached.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // When the output is too short, the rows without a line are compared with "<missing>". That
    // names them in the report and keeps the index inside `lines`.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", cases[i].expect) << cases[i].what;
    // The loop above looks no further than the number of rows, so lines printed beyond that are
    // noticed here alone.
    EXPECT_EQ(lines.size(), cases.size()) << r.out << r.err;
}

// Calls the method on a plain string value: On("abc", "charAt", {Num(1)}) stands for
// "abc".charAt(1). Rows that need a String object as the receiver build it with New("String", ...)
// instead.
Expr On(const std::string& text, const std::string& method, const std::vector<Expr>& args)
{
    return Invoke(Str(text), method, args);
}
// Construction is a call of "@@new@@" whose first argument is the constructor and whose other
// arguments keep their order, so new String("ab") becomes @@new@@(String, "ab"). With no arguments
// the constructor is passed alone.
Expr New(const std::string& constructor, const std::vector<Expr>& args)
{
    std::vector<Expr> all = {Global(constructor)};
    all.insert(all.end(), args.begin(), args.end());
    return CallNamed("@@new@@", all);
}
// Flags are passed even when empty, so Re("a") is new RegExp("a", ""); rows about one-argument
// construction or copying go through New. Each place an Re is used builds another object, so a row
// that needs lastIndex to carry over from call to call keeps the object in a variable.
Expr Re(const std::string& pattern, const std::string& flags = "") { return New("RegExp", {Str(pattern), Str(flags)}); }
// The JSON text shows the elements of an array with their quotes, which makes empty strings
// visible. Named properties of a match, such as index and input, are not in it and are read
// separately.
Expr Json(const Expr& value) { return Invoke(Global("JSON"), "stringify", {value}); }
// String(a) + String(b)
Expr Concat(const Expr& a, const Expr& b)
{
    // The operands are captured by value because they are often temporaries that are gone by the
    // time the code is written. It also lets a variable be reassigned to a Concat of itself, as
    // the replacer's loop does.
    return [a, b](CBytecode& code) {
        // The left operand is computed completely before the right one. Rows that call exec
        // several times on one object depend on this: nested to the left, the calls run in reading
        // order and lastIndex moves between them.
        CallValueOf(Global("String"), {a})(code);
        CallValueOf(Global("String"), {b})(code);
        // Both operands are strings by now, so Add joins them. Without the String calls two
        // numbers would be summed, 1 and 3 giving 4 where "13" is wanted.
        code.Binary(Add, V, V);
    };
}
// Tells a String object from the string value it wraps, and undefined from the text "undefined";
// printed through String() these look the same.
Expr TypeOf(const Expr& value) { return CallNamed("@@typeof@@", {value}); }
// A sequence of statements, then a value.
Expr Then(const std::function<void(CBytecode&)>& statements, const Expr& value)
{
    // The statements run just before the value and must leave nothing on the stack, because the
    // caller takes the value as the single result. What they assign stays in place for the rows
    // that follow.
    return [statements, value](CBytecode& code) {
        statements(code);
        value(code);
    };
}

// A count of zero or less gives an empty string. The piece is repeated whole, so Repeat("(a)", 40)
// is a pattern of forty groups.
std::string Repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// The character, position and case methods on string values and String objects, with UTF-16
// positions over multi-byte text.
TEST(StringRunner, PrototypeMethodsOnStringValuesAndObjects)
{
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give the unit 0xD83D (55357) and its
    // lower ten bits 0x200 give 0xDE00 (56832). The text takes four bytes but counts as two
    // positions, so in smile + "xl" the "l" is at 3, not at 5.
    const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    // Two bytes but one UTF-16 unit: "h" + e + "llo" has length 5, where a count of bytes would
    // give 6.
    const std::string e = "\xC3\xA9";             // U+00E9
    // Some expectations differ from ECMAScript and must stay so: charCodeAt past the end is 0 and
    // not NaN, a NaN start makes lastIndexOf search from 0, and trim keeps a vertical tab. Others
    // follow from arithmetic: fromCharCode(65601) is 65601 - 65536 = 65, "A"; substring(4, 1)
    // swaps its ends and slice(4, 1) is empty; slice(2, -1) ends at 6 - 1 = 5. localeCompare goes
    // by bytes, so 0xC3 sorts after "z", 0x7A.
    const std::vector<Case> cases = {
        {"length", "3", Member(Str("abc"), "length")},
        {"length of multi-byte text", "5", Member(Str("h" + e + "llo"), "length")},
        {"length of a pair", "2", Member(Str(smile), "length")},
        {"charAt", "b", On("abc", "charAt", {Num(1)})},
        {"charAt past the end", "", On("abc", "charAt", {Num(3)})},
        {"charAt negative", "", On("abc", "charAt", {Num(-1)})},
        {"charAt of a two-byte character", e, On("h" + e + "llo", "charAt", {Num(1)})},
        {"charCodeAt high half", "55357", On(smile, "charCodeAt", {Num(0)})},
        {"charCodeAt low half", "56832", On(smile, "charCodeAt", {Num(1)})},
        {"charCodeAt past the end", "0", On("ab", "charCodeAt", {Num(9)})},
        {"concat", "a1nullb", On("a", "concat", {Num(1), Null(), Str("b")})},
        {"indexOf", "2", On("hello", "indexOf", {Str("l")})},
        {"indexOf from", "3", On("hello", "indexOf", {Str("l"), Num(3)})},
        {"indexOf missing", "-1", On("hello", "indexOf", {Str("z")})},
        {"indexOf empty", "0", On("hello", "indexOf", {Str("")})},
        {"indexOf counts units", "3", On(smile + "xl", "indexOf", {Str("l")})},
        {"lastIndexOf", "3", On("hello", "lastIndexOf", {Str("l")})},
        {"lastIndexOf from", "2", On("hello", "lastIndexOf", {Str("l"), Num(2)})},
        {"lastIndexOf NaN start is 0", "-1", On("hello", "lastIndexOf", {Str("l"), Global("NaN")})},
        {"lastIndexOf empty", "3", On("abc", "lastIndexOf", {Str("")})},
        {"lastIndexOf longer", "-1", On("ab", "lastIndexOf", {Str("abc")})},
        {"localeCompare less", "-1", On("a", "localeCompare", {Str("b")})},
        {"localeCompare equal", "0", On("b", "localeCompare", {Str("b")})},
        {"localeCompare bytes", "1", On(e, "localeCompare", {Str("z")})},
        {"slice", "bc", On("abcdef", "slice", {Num(1), Num(3)})},
        {"slice from the end", "ef", On("abcdef", "slice", {Num(-2)})},
        {"slice negative end", "cde", On("abcdef", "slice", {Num(2), Num(-1)})},
        {"slice reversed", "", On("abcdef", "slice", {Num(4), Num(1)})},
        {"slice keeps a pair", smile, On("a" + smile + "b", "slice", {Num(1), Num(3)})},
        {"substring swaps", "bcd", On("abcdef", "substring", {Num(4), Num(1)})},
        {"substring clamps", "ab", On("abcdef", "substring", {Num(-3), Num(2)})},
        {"substring to the end", "cdef", On("abcdef", "substring", {Num(2)})},
        {"toUpperCase", "H\xC3\x89LLO W\xC3\x96RLD", On("h" + e + "llo w\xC3\xB6rld", "toUpperCase", {})},
        {"toLowerCase greek", "\xCE\xB1\xCE\xB2\xCE\xB3", On("\xCE\x91\xCE\x92\xCE\x93", "toLowerCase", {})},
        {"toLocaleUpperCase", "H\xC3\x89", On("h" + e, "toLocaleUpperCase", {})},
        {"toLocaleLowerCase", "\xCE\xB1", On("\xCE\x91", "toLocaleLowerCase", {})},
        {"trim", "x y", On(" \t x y \n\r", "trim", {})},
        {"trim no-break space and separators", "x", On("\xC2\xA0x\xE2\x80\xA8", "trim", {})},
        {"trim keeps vertical tab", "\x0Bx", On("\x0Bx ", "trim", {})},
        {"trim all white", "", On("  \t", "trim", {})},
        {"chained calls", "A", Invoke(On(" a ", "trim", {}), "toUpperCase", {})},
        {"fromCharCode", "Hi", Invoke(Global("String"), "fromCharCode", {Num(72), Num(105)})},
        {"fromCharCode pair", smile, Invoke(Global("String"), "fromCharCode", {Num(0xD83D), Num(0xDE00)})},
        {"fromCharCode modulo", "A", Invoke(Global("String"), "fromCharCode", {Num(65601)})},
        {"fromCharCode 0", "", Invoke(Global("String"), "fromCharCode", {Num(0)})},
        {"fromCharCode none", "", Invoke(Global("String"), "fromCharCode", {})},
        // String objects.
        {"typeof new String", "object", TypeOf(New("String", {Str("ab")}))},
        {"new String length", "2", Member(New("String", {Str("ab")}), "length")},
        {"new String index", "b", Member(New("String", {Str("ab")}), "1")},
        {"new String past the end", "undefined", Member(New("String", {Str("ab")}), "2")},
        {"index is own", "true", Invoke(New("String", {Str("ab")}), "hasOwnProperty", {Str("1")})},
        {"past the end is not own", "false", Invoke(New("String", {Str("ab")}), "hasOwnProperty", {Str("2")})},
        {"non-canonical index", "false", Invoke(New("String", {Str("ab")}), "hasOwnProperty", {Str("01")})},
        {"keys list the indices after the names", JsonText(R"(["k","0","1"])"),
         Then(
             [](CBytecode& b) {
                 // A variable is needed because a second New would build another object, one
                 // without the added name. The expected order puts "k" before the indices,
                 // although the indices exist from construction.
                 Let(b, "so", New("String", {Str("ab")}));
                 SetMember(b, Var("so"), "k", Num(1));
             },
             Json(ObjectFn("keys", {Var("so")})))},
        {"index read-only", "a",
         Then(
             [](CBytecode& b) {
                 Let(b, "so2", New("String", {Str("ab")}));
                 // The write is expected to be ignored without an error. Nothing here catches one,
                 // so a throw would not pass as a result of this row.
                 SetMember(b, Var("so2"), "0", Str("z"));
             },
             Member(Var("so2"), "0"))},
        {"new String()", "", Invoke(New("String", {}), "toString", {})},
        {"valueOf", "ab", Invoke(New("String", {Str("ab")}), "valueOf", {})},
        {"String of a String object", "ab", CallValueOf(Global("String"), {New("String", {Str("ab")})})},
        {"toString on another object", "TypeError: NoMessage",
         Caught(Invoke(Literal({{"f", Member(ObjectFn("getPrototypeOf", {New("String", {Str("")})}), "toString")}}),
                       "f", {}))},
        {"a method borrowed by a plain object converts it", "[object Object]",
         Invoke(Literal({{"f", Member(Str(""), "trim")}}), "f", {})},
        // A script method added to String.prototype runs with the string's String object as this.
        {"script method on a string value", "ABC! object",
         Then(
             [](CBytecode& b) {
                 // The prototype is reached through an object built for the purpose, and the
                 // method is then found from a plain string value. The change lasts for the rest
                 // of the program, which is why it matters that this is the last row.
                 SetMember(b, ObjectFn("getPrototypeOf", {New("String", {Str("")})}), "shout", [](CBytecode& code) {
                     // Arguments are pushed last first, so this is method(undefined, script 0),
                     // with 100000 standing for script 0. As undefined binds no instance, `this`
                     // comes from the call: the string "shout" is called on.
                     code.PushD(100000).Convert(D, V);
                     Global("undefined")(code);
                     code.Call("method", 2);
                 });
             },
             On("abc", "shout", {}))},
    };
    // Script 0: this.toUpperCase() + "! " + typeof this
    CBytecode shout;
    // Written straight into the script's own code and not through Show, since the script returns
    // its text to the row that calls it. For "abc" the parts are "ABC", "! " and "object".
    Concat(Concat(Invoke(This(), "toUpperCase", {}), Str("! ")), TypeOf(This()))(shout);
    shout.Ret(V);
    RunCases(cases, {{"c_shout", shout, 0, 0, 0}}, {{"scr_shout", 1}});
}

// RegExp objects: flags, construction errors, exec with groups and lastIndex, test and toString.
TEST(RegExpRunner, ConstructionExecTestAndToString)
{
    // One group for each character of the subject, so the result has 41 elements: the whole match
    // at 0 and the groups at 1 to 40.
    const std::string forty = Repeat("(a)", 40);
    // Positions here count bytes, unlike those of the string methods: after a two-byte character
    // "a" is at 2. Flags print in a fixed order, so "mi" comes back as "im". In "aa" the global
    // exec finds 0, then 1, then gives null and sets lastIndex back to 0, ready for another walk.
    // A group that took no part still counts in the length but holds undefined.
    const std::vector<Case> cases = {
        {"flags", "true true false",
         Then([](CBytecode& b) { Let(b, "r", Re("a", "gi")); },
              Concat(Concat(Concat(Concat(Member(Var("r"), "global"), Str(" ")), Member(Var("r"), "ignoreCase")),
                            Str(" ")),
                     Member(Var("r"), "multiline")))},
        {"source and lastIndex", "a 0",
         Concat(Concat(Member(Re("a", "g"), "source"), Str(" ")), Member(Re("a"), "lastIndex"))},
        {"repeated flag", "SyntaxError: malformed flags in RegExp", Caught(Re("a", "gg"))},
        {"unknown flag", "SyntaxError: malformed flags in RegExp", Caught(Re("a", "x"))},
        {"bad pattern", "SyntaxError: missing )", Caught(Re("(a"))},
        {"copy of a RegExp", "/a/gi", Invoke(New("RegExp", {Re("a", "gi")}), "toString", {})},
        {"copy with flags", "TypeError: flags is not undefined at RegExp construction",
         Caught(New("RegExp", {Re("a"), Str("g")}))},
        {"called as a function", "/a/b/im",
         Invoke(CallValueOf(Global("RegExp"), {Str("a/b"), Str("mi")}), "toString", {})},
        {"exec groups", JsonText(R"(["ab","a"])") + " 1 xab 3",
         Then(
             [](CBytecode& b) {
                 Let(b, "r", Re("(a)b"));
                 // exec runs once and its result is kept, so the groups, index, input and
                 // lastIndex printed below belong to the same match. In "xab" it starts at 1 and
                 // is two long, and lastIndex is 3 even though the pattern has no "g" flag.
                 Let(b, "m", Invoke(Var("r"), "exec", {Str("xab")}));
             },
             Concat(Concat(Concat(Concat(Concat(Concat(Json(Var("m")), Str(" ")), Member(Var("m"), "index")), Str(" ")),
                                  Member(Var("m"), "input")),
                           Str(" ")),
                    Member(Var("r"), "lastIndex")))},
        {"global exec walks", "0 1 null 0",
         Then([](CBytecode& b) { Let(b, "r", Re("a", "g")); },
              Concat(
                  Concat(Concat(Concat(Concat(Concat(Member(Invoke(Var("r"), "exec", {Str("aa")}), "index"), Str(" ")),
                                              Member(Invoke(Var("r"), "exec", {Str("aa")}), "index")),
                                       Str(" ")),
                                Invoke(Var("r"), "exec", {Str("aa")})),
                         Str(" ")),
                  Member(Var("r"), "lastIndex")))},
        {"byte index after a two-byte character", "2",
         Member(Invoke(Re("a"), "exec",
                       {Str("\xC3\xA9"
                            "a")}),
                "index")},
        {"dot takes a whole character", "\xC3\xA9",
         Member(Invoke(Re("."), "exec",
                       {Str("\xC3\xA9"
                            "a")}),
                "0")},
        {"group that took no part", "undefined b 3",
         Then([](CBytecode& b) { Let(b, "m", Invoke(Re("(a)|(b)"), "exec", {Str("b")})); },
              Concat(Concat(Concat(Concat(TypeOf(Member(Var("m"), "1")), Str(" ")), Member(Var("m"), "2")), Str(" ")),
                     Member(Var("m"), "length")))},
        {"forty groups", "41 a",
         Then([&](CBytecode& b) { Let(b, "m", Invoke(Re(forty), "exec", {Str(Repeat("a", 40))})); },
              Concat(Concat(Member(Var("m"), "length"), Str(" ")), Member(Var("m"), "40")))},
        {"no match", "null", Invoke(Re("z"), "exec", {Str("abc")})},
        {"ignore case", "true", Invoke(Re("ABC", "i"), "test", {Str("xabc")})},
        {"multiline", "true", Invoke(Re("^b", "m"), "test", {Str("a\nb")})},
        {"test leaves lastIndex", "true 5",
         Then(
             [](CBytecode& b) {
                 Let(b, "r", Re("a", "g"));
                 // The subject has seven characters, so a search from 5 succeeds and ends at 6.
                 // Reading 5 afterwards shows that test, unlike exec, does not store the new
                 // position.
                 SetMember(b, Var("r"), "lastIndex", Num(5));
             },
             Concat(Concat(Invoke(Var("r"), "test", {Str("aaaaaaa")}), Str(" ")), Member(Var("r"), "lastIndex")))},
        {"test from lastIndex", "false",
         Then(
             [](CBytecode& b) {
                 Let(b, "r", Re("a", "g"));
                 // 2 is the end of "ab". The "a" at 0 would match if the search began at the
                 // start, so false shows that lastIndex is honoured.
                 SetMember(b, Var("r"), "lastIndex", Num(2));
             },
             Invoke(Var("r"), "test", {Str("ab")}))},
        {"exec on another object", "TypeError: NoMessage",
         Caught(Invoke(Literal({{"f", Member(Re("a"), "exec")}}), "f", {Str("a")}))},
        {"toString on another object", "TypeError: NoMessage",
         Caught(Invoke(Literal({{"f", Member(Re("a"), "toString")}}), "f", {}))},
    };
    RunCases(cases);
}

// match, search, replace and split with regular expressions and plain text, "$" patterns, a
// replacer function, empty matches and no cap on the matches of a global replace.
TEST(StringRunner, MatchSearchReplaceAndSplit)
{
    // Script 0: the replacer "<" + argument0 + "|" + argument1 + "|" + argument2 + "|" + argument3 + ">".
    CBytecode replacer;
    {
        Expr text = Str("<");
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                text = Concat(text, Str("|"));
            // `i` is captured by value because the code is written after the loop has ended. The
            // replacer reads four arguments in any case: with plain text it gets the match, the
            // offset and the whole subject, and the fourth prints as "undefined". A pattern with
            // one group puts that group second and fills all four.
            text = Concat(text, [i](CBytecode& b) { b.PushArg(i); });
        }
        // Until here the loop has only built a nested expression; this call writes its code into
        // the script.
        Concat(text, Str(">"))(replacer);
        replacer.Ret(V);
    }
    // The same method(undefined, script 0) as in the test of the prototype methods, passed where
    // replace otherwise takes its replacement text.
    const Expr fn = [](CBytecode& b) {
        b.PushD(100000).Convert(D, V);
        Global("undefined")(b);
        b.Call("method", 2);
    };
    // With twelve groups two digits are read together: "$10" is the tenth group, "j", and "$13",
    // which names no group, gives empty text and not "a3". With two groups "$20" is read as "$2"
    // followed by "0", hence "ab0".
    const std::string twelve = Repeat("(.)", 12);
    // Kept as a string of its own so that text can follow it with +. Inside one literal an "a"
    // right after \xA9 would be read as another digit of the escape.
    const std::string e = "\xC3\xA9";
    // After an empty match one whole character is copied and the search goes on, so "x*" on "abc"
    // gives "-a-b-c-". For "a*" on "baa" the matches are empty at 0, "aa" at 1 and empty at the
    // end, giving "XbXX". Splitting by a pattern puts its groups between the pieces, and they
    // count towards the limit: "a1b2c" cut to 2 is "a", "1". An empty text separator cuts between
    // bytes, an empty pattern does not.
    const std::vector<Case> cases = {
        {"match global", JsonText(R"(["1","22","333"])"), Json(On("a1b22c333", "match", {Re("\\d+", "g")}))},
        {"match global none", "null", On("abc", "match", {Re("x", "g")})},
        {"match global empty matches", JsonText(R"(["","",""])"), Json(On("ab", "match", {Re("x*", "g")}))},
        {"match groups", JsonText(R"(["bc","b","c"])") + " 1",
         Then([](CBytecode& b) { Let(b, "m", On("abc", "match", {Re("(b)(c)")})); },
              Concat(Concat(Json(Var("m")), Str(" ")), Member(Var("m"), "index")))},
        {"match with text", "1", Member(On("abc", "match", {Str("b")}), "index")},
        {"search", "1", On("x*y", "search", {Re("\\*")})},
        {"search text", "-1", On("abc", "search", {Str("z")})},
        {"search byte offset", "2", On(e + "a", "search", {Re("a")})},
        {"search ignores lastIndex", "0",
         Then(
             [](CBytecode& b) {
                 Let(b, "r", Re("a", "g"));
                 // The text is four "a"s, so a search that began at lastIndex would answer 3. The
                 // expected 0 shows that it begins at the start.
                 SetMember(b, Var("r"), "lastIndex", Num(3));
             },
             On("aaaa", "search", {Var("r")}))},
        {"replace text first only", "baa", On("aaa", "replace", {Str("a"), Str("b")})},
        {"replace text patterns", "a[b|a|c|$|$1|$]c", On("abc", "replace", {Str("b"), Str("[$&|$`|$'|$$|$1|$]")})},
        {"replace text absent", "abc", On("abc", "replace", {Str("z"), Str("q")})},
        {"replace text function", "a<b|1|abc|undefined>c", On("abc", "replace", {Str("b"), fn})},
        {"replace regexp global", "a+b+c", On("a-b-c", "replace", {Re("-", "g"), Str("+")})},
        {"replace groups swapped", "Smith, John", On("John Smith", "replace", {Re("(\\w+)\\s(\\w+)"), Str("$2, $1")})},
        {"$0 is the whole match", "[b]", On("b", "replace", {Re("b"), Str("[$0]")})},
        {"$10 with two groups", "ab0", On("ab", "replace", {Re("(a)(b)"), Str("$1$20")})},
        {"$10 with twelve groups", "j", On("abcdefghijkl", "replace", {Re(twelve), Str("$10")})},
        {"$13 with twelve groups", "", On("abcdefghijkl", "replace", {Re(twelve), Str("$13")})},
        {"replace regexp function", "x<ab|a|1|xaby>y", On("xaby", "replace", {Re("(a)b"), fn})},
        {"replace empty matches", "-a-b-c-", On("abc", "replace", {Re("x*", "g"), Str("-")})},
        {"replace after a longer match", "XbXX", On("baa", "replace", {Re("a*", "g"), Str("X")})},
        {"replace lookahead once", "a|b", On("ab", "replace", {Re("(?=b)", "g"), Str("|")})},
        {"empty matches keep characters whole", "|" + e + "|" + e + "|", On(e + e, "replace", {Re("", "g"), Str("|")})},
        {"global replace has no cap", "1",
         Compare(kStrictEq, On(Repeat("a", 150), "replace", {Re("a", "g"), Str("b")}), Str(Repeat("b", 150)))},
        {"long replacement", "40002", Member(On("axb", "replace", {Str("x"), Str(Repeat("y", 40000))}), "length")},
        {"lastIndex after a replace", "2",
         Then(
             [](CBytecode& b) {
                 Let(b, "r", Re("b"));
                 // Run only for what it does to r; the replaced text is not looked at. The "b" of
                 // "abc" lies from 1 to 2, and its end is what lastIndex shows, without a "g"
                 // flag.
                 Eval(b, On("abc", "replace", {Var("r"), Str("")}));
             },
             Member(Var("r"), "lastIndex"))},
        {"split text", JsonText(R"(["a","b","","c"])"), Json(On("a,b,,c", "split", {Str(",")}))},
        {"split empty separator cuts bytes", "2", Member(On(e, "split", {Str("")}), "length")},
        {"split empty separator", JsonText(R"(["a","b","c"])"), Json(On("abc", "split", {Str("")}))},
        {"split limit", JsonText(R"(["a","b"])"), Json(On("a,b,c", "split", {Str(","), Num(2)}))},
        {"split limit 0", JsonText("[]"), Json(On("a,b,c", "split", {Str(","), Num(0)}))},
        {"split empty text", JsonText(R"([""])"), Json(On("", "split", {Str(",")}))},
        {"split empty by empty", JsonText("[]"), Json(On("", "split", {Str("")}))},
        {"split without separator", JsonText(R"(["abc"])"), Json(On("abc", "split", {}))},
        {"split regexp", JsonText(R"(["a","b","c"])"), Json(On("a1b22c", "split", {Re("\\d+")}))},
        {"split regexp groups", JsonText(R"(["a","1","b","2","c"])"), Json(On("a1b2c", "split", {Re("(\\d)")}))},
        {"split regexp empty", JsonText(R"(["a","b","c"])"), Json(On("abc", "split", {Re("")}))},
        {"split regexp trailing", JsonText(R"(["a","b",""])"), Json(On("a,b,", "split", {Re(",")}))},
        {"split regexp empty matches", JsonText(R"(["a","b"])"), Json(On("ab", "split", {Re("x*")}))},
        {"split regexp on empty text", JsonText("[]"), Json(On("", "split", {Re("x*")}))},
        {"split regexp limit", JsonText(R"(["a","1"])"), Json(On("a1b2c", "split", {Re("(\\d)"), Num(2)}))},
    };
    RunCases(cases, {{"c_replacer", replacer, 0, 0, 0}}, {{"scr_replacer", 1}});
}

// Date: construction from components, numbers and ISO text, UTC and parse, the ISO text of
// times before 1970 and of far years, clipping and the RangeErrors of invalid times.
TEST(DateRunner, ConstructionParseUtcAndIsoText)
{
    // Builds new Date(args) and prints it in UTC; with no arguments that is the current time. Rows
    // that pass components expect the same clock time back, so they hold only where no zone offset
    // comes between the two.
    auto iso = [](const std::vector<Expr>& args) { return Invoke(New("Date", args), "toISOString", {}); };
    const Expr date = Global("Date");
    // Components out of range carry over: month 12 is the next January, and 29 February 1900
    // becomes 1 March because 1900 is divisible by 100 but not by 400. 946782245006 is
    // 946684800000 for the start of 2000, plus 86400000 for one day, plus 11045006 for
    // 03:04:05.006. The limits lie at 8.64e15 milliseconds, 100,000,000 days either side of 1970;
    // one more is still an exact double, so that row tests the limit and not rounding.
    const std::vector<Case> cases = {
        {"epoch", "1970-01-01T00:00:00.000Z", iso({Num(0)})},
        {"before 1970", "1969-12-31T23:59:59.999Z", iso({Num(-1)})},
        {"UTC", "946782245006", Invoke(date, "UTC", {Num(2000), Num(0), Num(2), Num(3), Num(4), Num(5), Num(6)})},
        {"parse", "946782245006", Invoke(date, "parse", {Str("2000-01-02T03:04:05.006Z")})},
        {"ISO text round trip", "2000-01-02T03:04:05.006Z", iso({Str("2000-01-02T03:04:05.006Z")})},
        {"two-digit year", "1999-01-01T00:00:00.000Z", iso({Num(99), Num(0)})},
        {"year 100", "0100-01-01T00:00:00.000Z", iso({Num(100), Num(0)})},
        {"leap day", "2000-02-29T00:00:00.000Z", iso({Num(2000), Num(1), Num(29)})},
        {"day after the leap day", "2000-03-01T00:00:00.000Z", iso({Num(2000), Num(1), Num(30)})},
        {"first of November", "2000-11-01T00:00:00.000Z", iso({Num(2000), Num(10), Num(1)})},
        {"month 12", "2001-01-01T00:00:00.000Z", iso({Num(2000), Num(12), Num(1)})},
        {"month -1", "1999-12-01T00:00:00.000Z", iso({Num(2000), Num(-1), Num(1)})},
        {"1900 is no leap year", "1900-03-01T00:00:00.000Z", iso({Num(1900), Num(1), Num(29)})},
        {"components", "2024-07-15T13:45:30.250Z",
         iso({Num(2024), Num(6), Num(15), Num(13), Num(45), Num(30), Num(250)})},
        {"zone offset", "7200000",
         [](CBytecode& b) {
             Invoke(Global("Date"), "parse", {Str("2000-01-01T10:00:00.000Z")})(b);
             // 10:00 at +02:00 is 08:00 UTC, two hours before the first time. The milliseconds
             // must be written out: the next row expects the offset to have no effect without
             // them.
             Invoke(Global("Date"), "parse", {Str("2000-01-01T10:00:00.000+02:00")})(b);
             // The value pushed second is taken from the first, 10:00 minus 08:00, which is
             // 7200000. With the two parse calls exchanged the sign would turn.
             b.Binary(Sub, V, V);
         }},
        {"zone without milliseconds is not read", "1",
         Compare(kStrictEq, Invoke(date, "parse", {Str("2000-01-01T10:00:00+02:00")}),
                 Invoke(date, "parse", {Str("2000-01-01T10:00:00Z")}))},
        {"parse year only", "1577836800000", Invoke(date, "parse", {Str("2020")})},
        {"parse nonsense", "0", Invoke(date, "parse", {Str("hello")})},
        {"UTC without arguments", "-2208988800000", Invoke(date, "UTC", {})},
        {"year -1", "-000001-01-01T00:00:00.000Z", iso({Num(-62198755200000.0)})},
        {"last time value", "+275760-09-13T00:00:00.000Z", iso({Num(8.64e15)})},
        {"first time value", "-271821-04-20T00:00:00.000Z", iso({Num(-8.64e15)})},
        {"clipped", "RangeError: Invalid time value", Caught(iso({Num(8.64e15 + 1)}))},
        {"NaN", "RangeError: Invalid time value", Caught(iso({Global("NaN")}))},
        {"fraction floored", "1970-01-01T00:00:00.001Z", iso({Num(1.75)})},
        {"toISOString on another object", "RangeError: NoMessage",
         Caught(Invoke(Literal({{"f", Member(New("Date", {Num(0)}), "toISOString")}}), "f", {}))},
        {"now is whole seconds", ".000Z", Invoke(iso({}), "slice", {Num(-5)})},
        {"Date.now whole seconds", ".000Z",
         Invoke(Invoke(New("Date", {Invoke(date, "now", {})}), "toISOString", {}), "slice", {Num(-5)})},
        {"getTime", "946782245006", Invoke(New("Date", {Str("2000-01-02T03:04:05.006Z")}), "getTime", {})},
    };
    RunCases(cases);
}

// A matching error (here PCRE's backtracking limit, and a subject cut inside a character) is
// written to the debug console once and counts as no match: exec, test, search, replace, match
// and split all end.
TEST(RegExpRunner, MatchingErrorsEndTheSearchAsNoMatch)
{
    // The nested repeat can share out 28 letters in 2^27 ways, about 134 million, and the final
    // "c" makes "$" fail for each of them. Far fewer letters would let the match fail normally,
    // before the limit is reached.
    const std::string hard = Repeat("a", 28) + "c";
    // Has no "g" flag. The replace and match rows write the pattern again with "g", so that the
    // global loops meet the error too.
    const Expr runaway = Re("^(a+)+$");
    // The byte 0xC3 alone is not valid UTF-8, so this subject is refused with a different error
    // from the one the long text causes.
    const Expr cut = Member(On("\xC3\xA9", "split", {Str("")}), "0"); // the first byte of a character
    // No match looks different for each method: replace returns the subject unchanged, and split
    // returns it as a single piece, hence length 1.
    const std::vector<Case> cases = {
        {"exec", "null", Invoke(runaway, "exec", {Str(hard)})},
        {"test", "false", Invoke(runaway, "test", {Str(hard)})},
        {"search", "-1", On(hard, "search", {runaway})},
        {"replace", hard, On(hard, "replace", {Re("^(a+)+$", "g"), Str("x")})},
        {"match", "null", On(hard, "match", {Re("^(a+)+$", "g")})},
        {"split", "1", Member(On(hard, "split", {runaway}), "length")},
        {"subject cut inside a character", "false", Invoke(Re("."), "test", {cut})},
    };
    // RunCases is not used because the checks at the end need the raw output, which it does not
    // hand back.
    CBytecode c;
    for (const Case& k : cases)
        Show(c, CallValueOf(Global("String"), {k.value}));
    const RunnerRun r = RunBytecodeGame(ObjectModelGame(c));
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    // This has to stop the test, as the loop below indexes `lines` without a check. The equal
    // count also shows that Lines() leaves out the error messages, which stand in the same output.
    ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
    // Each error once on the standard output.
    const std::string& all = r.out;
    size_t limits = 0;
    // Each search resumes one character after the last hit, so no message is counted twice and the
    // loop ends when none is left.
    for (size_t at = all.find("PCRE_ERROR_MATCHLIMIT error"); at != std::string::npos;
         at = all.find("PCRE_ERROR_MATCHLIMIT error", at + 1))
        ++limits;
    // One message for each of the six rows with the long text. A higher count would mean that a
    // method tried again after the error, for example from the next position.
    EXPECT_EQ(limits, 6u) << all;
    // The cut subject belongs to the seventh row. Only the presence of its message is checked, not
    // how often it appears.
    EXPECT_NE(all.find("PCRE_ERROR_BADUTF8 error"), std::string::npos) << all;
}
