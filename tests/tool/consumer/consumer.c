/* A tiny host built against the installed qzrad: memory, instance, version. */
#include <stdio.h>
#include <stdlib.h>

#include <qzrad.h>
#include <qzrad_status.h>

int main(void) {
    QZ_CreateParam cp = {64, 64, 0};
    QZ_MemTab tab[2];
    void *handle = NULL;
    uint32_t version = 0;
    int32_t s = QZ_GetMemSize(&cp, tab);
    for (int i = 0; s == QZ_OK && i < 2; ++i) {
        tab[i].base = aligned_alloc(128, tab[i].size);
        if (tab[i].base == NULL) return 1;
    }
    if (s == QZ_OK) s = QZ_Create(&cp, tab, &handle);
    /* Each step runs only while s is still QZ_OK, so s keeps the first failure for the message
       below. */
    if (s == QZ_OK) s = QZ_GetConfig(handle, QZ_GET_VERSION, &version, sizeof version);
    if (s != QZ_OK) {
        fprintf(stderr, "consumer: %s\n", qzrad_status_name(s));
        return 1;
    }
    printf("qzrad version %u\n", (unsigned)version);
    /* The handle was built on these two blocks, so they can go only after its last use, the
       version query above. */
    free(tab[0].base);
    free(tab[1].base);
    return 0;
}
