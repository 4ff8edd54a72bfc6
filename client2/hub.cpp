#include "client2/hub.hpp"

SessionValues& session_values() {
  // Never destroyed: the abandoned tasks may still touch it while the process ends.
  static SessionValues* values = new SessionValues;
  return *values;
}
