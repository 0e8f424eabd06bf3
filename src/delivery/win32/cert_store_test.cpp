// The system stores as Windows keeps them: a certificate put into the user's "CA" store is read
// back at once, byte for byte, and the stand-in folder of other systems is never looked at.
#include <windows.h>
// wincrypt.h, among these, needs windows.h first.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "delivery/cert_store.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

std::size_t count_of(const std::optional<std::vector<std::string>>& store, const std::string& der) {
  return store ? static_cast<std::size_t>(std::count(store->begin(), store->end(), der)) : 0;
}

// The user's stores live in the registry, one key per certificate named by its SHA-1 hash.
std::wstring user_ca_key(const std::string& der) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (!cert) return {};
  BYTE hash[20];
  DWORD size = sizeof hash;
  const BOOL ok = CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size);
  CertFreeCertificateContext(cert);
  if (!ok) return {};
  std::wstring key = L"Software\\Microsoft\\SystemCertificates\\CA\\Certificates\\";
  for (DWORD i = 0; i < size; ++i) {
    key += L"0123456789ABCDEF"[hash[i] >> 4];
    key += L"0123456789ABCDEF"[hash[i] & 15];
  }
  return key;
}

TEST(WindowsCertificateStore, CertificateAddedToTheCaStoreIsReadAtOnce) {
  const std::string name =
      "Orvo seam test CA " +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string der = testing::make_test_ca(name).der();
  ASSERT_FALSE(der.empty());
  ASSERT_EQ(count_of(read_system_store(SystemStore::kCa, std::nullopt), der), 0u);

  // Wine writes a store out when it is closed.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA");
  ASSERT_NE(store, nullptr) << GetLastError();
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  ASSERT_TRUE(added) << error;
  const auto with = read_system_store(SystemStore::kCa, std::nullopt);
  // Wine keeps a certificate deleted through the store functions: its key goes instead.
  const std::wstring key = user_ca_key(der);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
  const auto without = read_system_store(SystemStore::kCa, std::nullopt);

  EXPECT_EQ(count_of(with, der), 1u);
  EXPECT_EQ(count_of(without, der), 0u);
}

TEST(WindowsCertificateStore, RootStoreGivesDerCertificatesAndNeverTheStandInFolder) {
  testing::TempDir dir;
  testing::write_text(dir / "ROOT/planted.der", "planted");
  const auto roots = read_system_store(SystemStore::kRoot, dir.path());
  ASSERT_TRUE(roots);
  // Wine fills its root store from the host's trusted certificates, as Windows ships its own.
  ASSERT_FALSE(roots->empty());
  for (const auto& der : *roots) {
    ASSERT_GE(der.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // an ASN.1 sequence
  }
  EXPECT_EQ(count_of(roots, "planted"), 0u);
}

TEST(WindowsCertificateStore, DefaultBundleSitsBesideTheProgram) {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(default_ca_bundle(),
            std::filesystem::path(std::wstring(buf, n)).parent_path() / L"cacert.pem");
}

}  // namespace
}  // namespace orvo::delivery
