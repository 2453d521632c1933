// The host interface and nothing else: every function the configurator library may import from
// its host, with no behaviour. The library is linked against this with --no-undefined, so a call
// to any host function outside the interface fails the build instead of failing to load in a
// host that keeps only the interface. Nothing ever runs this code.

#include "korvax/kx_host.h"

extern "C" {

// Object identifier, value and MIB services.
void KXObjidInit(KX_OBJID_T*) {}
void KXObjidFree(KX_OBJID_T*) {}
int KXObjidCopy(KX_OBJID_T*, const KX_OBJID_T*) {
  return 0;
}
int KXObjidSetStr(KX_OBJID_T*, const char*) {
  return 0;
}
int KXObjidRealloc(KX_OBJID_T*, uint32_t) {
  return 0;
}
int KXObjidCompareN(const uint32_t*, uint32_t, const uint32_t*, uint32_t) {
  return 0;
}
void KXVarBindInit(KX_VARBIND_T*) {}
void KXVarBindFree(KX_VARBIND_T*) {}
void KXVarBindFreeValue(KX_VARBIND_T*) {}
void KXVarBindSetType(KX_VARBIND_T*, int32_t) {}
int KXVarBindCopy(KX_VARBIND_T*, const KX_VARBIND_T*) {
  return 0;
}
void KXVarBindListInit(KX_VARBIND_LIST_T*) {}
int KXVarBindListRealloc(KX_VARBIND_LIST_T*, uint32_t) {
  return 0;
}
void KXVarBindListFree(KX_VARBIND_LIST_T*) {}
void KXOctetStringInit(KX_OCTET_STRING_T*) {}
void KXOctetStringFree(KX_OCTET_STRING_T*) {}
int KXOctetStringSet(KX_OCTET_STRING_T*, const char*) {
  return 0;
}
size_t KXOctetStringToCStr(const KX_OCTET_STRING_T*, char*, size_t) {
  return 0;
}
int KXAsnValueScan(char, const char*, KX_ASN_VALUE_T*) {
  return 0;
}
int KXAsnValueSprint(const KX_ASN_VALUE_T*, char*, size_t) {
  return 0;
}
int KXAsnValueSprintX(const KX_ASN_VALUE_T*, char*, size_t, int) {
  return 0;
}
int KXMibGet(KX_VARBIND_T*) {
  return 0;
}
int KXMibGetNext(KX_VARBIND_T*) {
  return 0;
}
int KXMibSet(KX_VARBIND_T*, int*) {
  return 0;
}
const KX_MIB_REG_T* KXMibGetReg(const uint32_t*, uint32_t) {
  return nullptr;
}

// Console, logging and settings services.
int KXConsoleRegisterv(KX_CONSOLE_CMD_T*) {
  return 0;
}
int KXConsoleDeregisterv(KX_CONSOLE_CMD_T*) {
  return 0;
}
int KXConsoleExecute(const char*) {
  return 0;
}
int KXConsoleSetValue(const char*, const char*) {
  return 0;
}
const char* KXConsoleGetOwner(void) {
  return "";
}
void KXConsolePushOwner(const char*) {}
void KXConsolePopOwner(void) {}
void KXLog(int, const char*) {}
int KXGetIniFlag(const char*, int*) {
  return 0;
}
int KXPasswordDecrypt(const char*, int, char*, int) {
  return -1;
}

}  // extern "C"
