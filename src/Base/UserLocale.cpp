/*
 * Picks one locale object for the whole process, keeping the environment's locale only when its
 * codeset is exactly "UTF-8" and otherwise falling back to a built-in one.
 */
#include "Base/UserLocale.h"

#include <langinfo.h>

#include <cstring>

namespace {

locale_t Make()
{
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (user != static_cast<locale_t>(nullptr)) {
        const char* codeset = nl_langinfo_l(CODESET, user);
        if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0)
            return user;
        freelocale(user);
    }
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr))
        return utf8;
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

} // namespace

locale_t UserLocale_Get()
{
    // The static's initialiser runs once even when several threads call first.
    static const locale_t s_locale = Make();
    return s_locale;
}
