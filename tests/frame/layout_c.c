/* The records as a C compiler lays them out (see layout_fields.h). */
#include <stddef.h>

#include "qzrad.h"
#include "layout_fields.h"

#define QZ_C_FIELD(r, f, off, n, addr) {#r, #f, off, n, addr, offsetof(r, f), sizeof(((r *)0)->f)},
#define QZ_C_RECORD(r, n) {#r, NULL, 0, n, 0, 0, sizeof(r)},

static const QzLayoutEntry kEntries[] = {QZ_LAYOUT_FIELDS(QZ_C_FIELD) QZ_LAYOUT_RECORDS(QZ_C_RECORD)};

unsigned qz_layout_c(const QzLayoutEntry **entries) {
    *entries = kEntries;
    return (unsigned)(sizeof kEntries / sizeof kEntries[0]);
}
