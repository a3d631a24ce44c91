/*
 * Reports size 0 and a null pointer for every name.
 */
#include "editor/NamedResources.h"

const char* getNamedResource(const char*, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    return nullptr;
}
