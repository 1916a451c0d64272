// The records the B+ tree tests write: an 8-byte key and a 32-bit value,
// with the callbacks that bptFileCreate takes to find them in a record.
#pragma once

#include <cstdint>
#include <cstring>

struct Item
{
    char key[8];
    uint32_t val;
};

inline void itemKey(const void *va, char *keyBuf)
{
    const Item *item = static_cast<const Item *>(va);
    memcpy(keyBuf, item->key, strnlen(item->key, sizeof item->key));
}

inline void *itemVal(const void *va)
{
    return const_cast<uint32_t *>(&static_cast<const Item *>(va)->val);
}
