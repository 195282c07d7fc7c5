/*
 * Two left-to-right scans with no shared state: one cuts a raw Windows line into words, the other
 * sorts a vector of words into an Argomenti. Both keep the program's name at index 0, so the
 * result of the first fits the second as it is. Handlers then query the options through ha and
 * opzione.
 */
#include "tarvo_cli/argomenti.hpp"

#include <algorithm>

namespace tarvo_cli {

namespace {

bool e_opzione(std::string_view a) { return a.size() >= 2 && a.substr(0, 2) == "--"; }

bool e_bandiera(std::string_view nome, std::span<const std::string_view> bandiere) {
  return std::find(bandiere.begin(), bandiere.end(), nome) != bandiere.end();
}

}  // namespace

bool Argomenti::ha(std::string_view nome) const { return opzioni.find(nome) != opzioni.end(); }

// The pointer leads into the map, so it holds only while this Argomenti lives and the entry stays.
const std::string* Argomenti::opzione(std::string_view nome) const {
  auto it = opzioni.find(nome);
  return it == opzioni.end() ? nullptr : &it->second;
}

Argomenti leggi_argomenti(const std::vector<std::string>& argomenti, std::span<const std::string_view> bandiere) {
  Argomenti a;
  if (argomenti.size() < 2) return a;
  a.comando = argomenti[1];
  for (std::size_t i = 2; i < argomenti.size(); ++i) {
    std::string_view arg = argomenti[i];
    if (!e_opzione(arg)) {
      a.posizionali.emplace_back(arg);
      continue;
    }
    std::string_view nome = arg.substr(2);
    std::string valore = "true";
    // Only the first "=" splits: "--in=a=b" gives the name "in" and the value "a=b". A flag can
    // get a value this way too, so "--sovrascrivi=no" still counts as given for ha.
    if (std::size_t uguale = nome.find('='); uguale != std::string_view::npos) {
      valore = std::string(nome.substr(uguale + 1));
      nome = nome.substr(0, uguale);
    } else if (!e_bandiera(nome, bandiere) && i + 1 < argomenti.size() && !e_opzione(argomenti[i + 1])) {
      // A flag never takes the next word, which stays positional.
      valore = argomenti[++i];
    }
    a.opzioni.insert_or_assign(std::string(nome), std::move(valore));
  }
  return a;
}

std::vector<std::string> dividi_riga_windows(std::string_view riga) {
  std::vector<std::string> parti;
  std::size_t i = 0;
  const std::size_t n = riga.size();
  auto spazio = [&](std::size_t k) { return riga[k] == ' ' || riga[k] == '\t'; };

  // The program's name: quotes toggle, backslashes are plain characters.
  std::string nome;
  bool tra_virgolette = false;
  // An empty line still yields one word, the empty name.
  for (; i < n && (tra_virgolette || !spazio(i)); ++i) {
    if (riga[i] == '"') {
      tra_virgolette = !tra_virgolette;
    } else {
      nome.push_back(riga[i]);
    }
  }
  parti.push_back(std::move(nome));

  for (;;) {
    while (i < n && spazio(i)) ++i;
    if (i >= n) break;
    std::string arg;
    tra_virgolette = false;
    while (i < n && (tra_virgolette || !spazio(i))) {
      if (riga[i] == '\\') {
        std::size_t barre = 0;
        while (i < n && riga[i] == '\\') ++barre, ++i;
        if (i < n && riga[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote. With two, the
          // quote is left for the next turn, where it opens or closes a stretch.
          arg.append(barre / 2, '\\');
          if (barre % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(barre, '\\');
        }
      } else if (riga[i] == '"') {
        // The stretch stays open after the doubled quote: "a""b" is the single argument a"b.
        if (tra_virgolette && i + 1 < n && riga[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          tra_virgolette = !tra_virgolette;
          ++i;
        }
      } else {
        arg.push_back(riga[i++]);
      }
    }
    parti.push_back(std::move(arg));
  }
  return parti;
}

}  // namespace tarvo_cli
