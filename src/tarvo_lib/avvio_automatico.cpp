#include "tarvo_lib/avvio_automatico.hpp"

namespace tarvo_lib {

motore::Esito<void> abilita_avvio_automatico() { return {}; }

}  // namespace tarvo_lib
