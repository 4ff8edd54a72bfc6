// SIGINT as an event for the session driver instead of the end of the process.
#pragma once

#include "rendezvous/rendezvous.hpp"

// From the first call on, each SIGINT is offered on target: it is taken only if someone is
// waiting on target at that moment, and lost otherwise. The subscription is never withdrawn;
// a later call only moves it to another queue, which must then live as long as the process.
void subscribe_interrupt(rendezvous::Chan<int>& target);
