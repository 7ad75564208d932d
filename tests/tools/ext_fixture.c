/* A small native library for the extension tests: functions of each argument shape, an
 * initialisation function that leaves a mark on disk, and a call counter. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int s_calls = 0;
static char s_text[256];
static int s_callbacks = 0;

double ext_add(double a, double b)
{
    ++s_calls;
    return a + b;
}

double ext_mixed(const char* name, double times, const char* tail, double plus)
{
    ++s_calls;
    return (double)strlen(name != NULL ? name : "") * times + (double)strlen(tail != NULL ? tail : "") + plus;
}

const char* ext_concat(const char* text, double n)
{
    ++s_calls;
    snprintf(s_text, sizeof s_text, "%s:%d", text != NULL ? text : "(null)", (int)n);
    return s_text;
}

const char* ext_null_text(void)
{
    ++s_calls;
    return NULL;
}

double ext_sum5(double a, double b, double c, double d, double e)
{
    ++s_calls;
    return a + 2 * b + 3 * c + 4 * d + 5 * e;
}

double ext_sum16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9,
                 double a10, double a11, double a12, double a13, double a14, double a15, double a16)
{
    ++s_calls;
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + 100 * a16;
}

double ext_calls(void) { return s_calls; }

void ext_RegisterCallbacks(void* post, void* create, void* addReal, void* addString)
{
    s_callbacks = post != NULL && create != NULL && addReal != NULL && addString != NULL;
}

double ext_callbacks_set(void) { return s_callbacks; }

/* Writes "init" to the file named by EXT_FIXTURE_MARK. */
double ext_init(void)
{
    const char* path = getenv("EXT_FIXTURE_MARK");
    if (path != NULL) {
        FILE* file = fopen(path, "w");
        if (file != NULL) {
            fputs("init", file);
            fclose(file);
        }
    }
    return 0;
}
