// Routes of the user's work on signals and cards: their status and notes (one signal or many),
// evidence linked by hand, the validation experiment of a card, the price leads of a card, and
// cards imported from an outside model's answer.
#pragma once

namespace fennix::api {

class Handler;

void route_signal_status(Handler& h);
// The same for the signals of `ids` (at most 200) at once: their status, or evidence of one card.
void route_signals_status(Handler& h);
void route_signals_link(Handler& h);
void route_opportunity_status(Handler& h);
void route_signal_link(Handler& h);
void route_experiment_save(Handler& h);
void route_opp_competitors(Handler& h);
void route_import_opps(Handler& h);

}  // namespace fennix::api
