// The bucket as a backup leaves it, made by hand for the tests that read one
// (list, browse, versions, restore): sealed copies and versions under the
// test's prefix, with the stamps and times the test chooses, the index that
// records the copies, and its manifest.
//
// A fixture base over the local S3 server; the test's own thread only. The
// fixture makes the client and fills config in its SetUp, and says where a
// source was backed up from (origine).

#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "integrazione/s3_locale.hpp"
#include "motore/config.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/stato/indice.hpp"
#include "supporto/contenitori.hpp"

namespace prove {

class ConBucketAMano : public ConServerS3 {
 protected:
  // The folder a source was backed up from: its path in the index.
  virtual std::string origine(const std::string& sorgente) const = 0;

  motore::stato::IndiceSorgente& sorgente(const std::string& nome) {
    motore::stato::IndiceSorgente& s = indice.sorgenti[nome];
    s.percorso = origine(nome);
    return s;
  }
  // A current copy in the bucket, recorded in the index.
  void attuale(const std::string& nome, const std::string& rel, const std::string& contenuto, int64_t mtime,
               bool compresso) {
    sorgente(nome).file[rel] = motore::stato::InfoFile{contenuto.size(), mtime, impronta(contenuto), mtime};
    metti(fmt::format("{}attuale/{}/{}", prefisso_, nome, rel), sigilla(chiave, contenuto, compresso),
          metadati_copia(mtime, contenuto.size()));
  }
  // A version made by the run of the stamp, with the metadata of the copy
  // it was made from.
  void versione(const std::string& nome, const std::string& rel, const std::string& timbro,
                const std::string& contenuto, int64_t mtime) {
    metti(fmt::format("{}versioni/{}/{}@{}", prefisso_, nome, rel, timbro), sigilla(chiave, contenuto, false),
          metadati_copia(mtime, contenuto.size()));
  }
  void metti(const std::string& chiave_oggetto, const std::string& corpo, const motore::r2::Coppie& metadati) {
    auto r = client->metti_oggetto(chiave_oggetto, corpo, metadati);
    ASSERT_TRUE(r) << r.errore().descrivi();
  }
  void scrivi_manifest() {
    auto r = motore::salvataggio::scrivi_manifest(config, *client, chiave, indice);
    ASSERT_TRUE(r) << r.errore();
  }

  std::optional<motore::r2::ClientR2> client;
  motore::config::Config config;
  // The key of the objects: 32 bytes of BYTE_CHIAVE.
  static constexpr uint8_t BYTE_CHIAVE = 5;
  motore::cifratura::Chiave chiave = [] {
    motore::cifratura::Chiave k;
    k.fill(BYTE_CHIAVE);
    return k;
  }();
  motore::stato::Indice indice;
};

}  // namespace prove
