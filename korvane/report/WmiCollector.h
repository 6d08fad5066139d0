// WMI classes in the information table, collected through Meltic.exe.
//
// For the class W every exchange record of Meltic's answer gives the key
// W\<instance>\<property>; the first instance, when it has a name, also gives
// W\\<property>; every distinct instance gives the object-list entry W\<n>
// (n from 0, in order of first appearance) and W\<instance>, both holding the
// instance name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class CInfoTable;

// Called with every property key and its value as it is stored.
using WmiRecordObserver = std::function<void(const std::string& strKey, const std::string& strValue)>;

// Stores the records of an answered exchange block under the class name, up to
// the first end record or the end of the block. Returns the records read.
std::size_t StoreWmiRecords(CInfoTable& table, const std::string& strClassName, const void* block,
                            std::size_t blockSize, const WmiRecordObserver& onRecord = WmiRecordObserver());

// Whether the namespace and the class name fit the request fields of the block.
bool IsWmiRequestStorable(const std::string& strNamespace, const std::string& strClassName);

#ifdef _WIN32
// Runs Meltic.exe (its full path given) for one class and stores its answer.
// Creates the exchange block, waits for Meltic to end, reads the answer and
// releases the block before it returns. A namespace or class name too long for
// its field skips the class; nothing is stored when the block cannot be made
// or Meltic does not answer.
void CollectWmiClass(CInfoTable& table, const std::string& strNamespace, const std::string& strClassName,
                     const std::string& strMelticPath);
#endif
