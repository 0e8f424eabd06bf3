// The Windows system stores, read afresh on every call so that a certificate the operator has
// just installed counts at once.
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <iterator>

#include "delivery/cert_store.h"

namespace orvo::delivery {

std::optional<std::vector<std::string>> read_system_store(
    SystemStore store, const std::optional<std::filesystem::path>& /*standin_folder*/) {
  std::vector<std::string> out;
  const wchar_t* name = store == SystemStore::kCa ? L"CA" : L"ROOT";
  HCERTSTORE handle = CertOpenSystemStoreW(0, name);
  if (handle == nullptr) return out;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(handle, cert)) != nullptr) {
    if ((cert->dwCertEncodingType & X509_ASN_ENCODING) == 0 || cert->pbCertEncoded == nullptr) {
      continue;
    }
    out.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  }
  CertCloseStore(handle, 0);
  return out;
}

std::filesystem::path default_ca_bundle() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return L"cacert.pem";
  return std::filesystem::path(std::wstring(buf, n)).parent_path() / L"cacert.pem";
}

}  // namespace orvo::delivery
