/* The smallest host: ask for the memory, hand it over, create an instance
 * and read its version and calibration version back. */
#include <stdio.h>
#include <stdlib.h>

#include "qzrad.h"

int main(void) {
    QZ_CreateParam cp = {640, 512, 0};
    QZ_MemTab tab[2];
    void *handle = NULL;
    uint32_t version = 0;
    char text[256];
    int32_t s = QZ_GetMemSize(&cp, tab);
    if (s != QZ_OK) {
        fprintf(stderr, "QZ_GetMemSize: %d\n", (int)s);
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        tab[i].base = aligned_alloc(128, tab[i].size);
        if (tab[i].base == NULL) return 1;
    }
    s = QZ_Create(&cp, tab, &handle);
    if (s == QZ_OK) s = QZ_GetConfig(handle, QZ_GET_VERSION, &version, sizeof version);
    if (s == QZ_OK) s = QZ_GetConfig(handle, QZ_GET_CALIB_VER, text, sizeof text);
    if (s == QZ_OK)
        printf("qzrad %u: instance of %dx%d in %u + %u bytes, calibration %s\n", (unsigned)version, (int)cp.width,
               (int)cp.height, (unsigned)tab[0].size, (unsigned)tab[1].size, text);
    else
        fprintf(stderr, "qzrad: status %d\n", (int)s);
    free(tab[0].base);
    free(tab[1].base);
    return s == QZ_OK ? 0 : 1;
}
