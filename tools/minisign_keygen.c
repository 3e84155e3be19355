/* Makes a minisign Ed25519 key pair for signing dev releases.
 * Usage: minisign_keygen <dir>
 * Writes <dir>/minisign.pub (minisign public-key file), <dir>/minisign.pub.b64
 * (Base64 of that whole file, as the update-key build setting wants it) and
 * <dir>/minisign.key (our own secret-key format, read by tallix-devserver). */
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int write_file(const char *dir, const char *name, const char *text, int secret) {
  char path[4096];
  FILE *f;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "wb");
  if (!f) return 0;
  if (fputs(text, f) < 0) { fclose(f); return 0; }
  if (fclose(f) != 0) return 0;
  if (secret) chmod(path, 0600);
  return 1;
}

int main(int argc, char **argv) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char keyid[8], blob[2 + 8 + crypto_sign_PUBLICKEYBYTES];
  char blob64[sodium_base64_ENCODED_LEN(sizeof blob, sodium_base64_VARIANT_ORIGINAL)];
  char sk64[sodium_base64_ENCODED_LEN(sizeof sk, sodium_base64_VARIANT_ORIGINAL)];
  char keyhex[17], pubfile[512], secfile[512];
  char pub64[sodium_base64_ENCODED_LEN(sizeof pubfile, sodium_base64_VARIANT_ORIGINAL)];
  unsigned long long num = 0;
  int i;

  if (argc != 2 || sodium_init() < 0) return 2;
  crypto_sign_keypair(pk, sk);
  randombytes_buf(keyid, sizeof keyid);
  memcpy(blob, "Ed", 2);
  memcpy(blob + 2, keyid, 8);
  memcpy(blob + 10, pk, sizeof pk);
  sodium_bin2base64(blob64, sizeof blob64, blob, sizeof blob, sodium_base64_VARIANT_ORIGINAL);
  sodium_bin2base64(sk64, sizeof sk64, sk, sizeof sk, sodium_base64_VARIANT_ORIGINAL);
  /* minisign shows the key id as a little-endian 64-bit number */
  for (i = 7; i >= 0; --i) num = (num << 8) | keyid[i];
  snprintf(keyhex, sizeof keyhex, "%016llX", num);
  snprintf(pubfile, sizeof pubfile, "untrusted comment: minisign public key %s\n%s\n", keyhex, blob64);
  sodium_bin2hex(keyhex, sizeof keyhex, keyid, sizeof keyid);
  snprintf(secfile, sizeof secfile, "tallix minisign secret key\n%s\n%s\n", keyhex, sk64);
  sodium_bin2base64(pub64, sizeof pub64, (const unsigned char *)pubfile, strlen(pubfile),
                    sodium_base64_VARIANT_ORIGINAL);
  sodium_memzero(sk, sizeof sk);
  if (!write_file(argv[1], "minisign.key", secfile, 1)) return 1;
  sodium_memzero(secfile, sizeof secfile);
  sodium_memzero(sk64, sizeof sk64);
  if (!write_file(argv[1], "minisign.pub", pubfile, 0)) return 1;
  if (!write_file(argv[1], "minisign.pub.b64", pub64, 0)) return 1;
  return 0;
}
