// The continuous-time coalescent without recombination: one genealogy of all
// sampled genes, backward in time, with the model's historical events.
//
// Random numbers are consumed in a fixed order (migration waiting time, then
// one waiting time per active deme with two or more lineages in list order,
// then the draws of the chosen event), so that a run is reproducible from its
// seed. Any change of that order is a change of behaviour.

#include <cassert>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "coalescent/deme_collection.h"
#include "coalescent/genealogy_check.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/random.h"

namespace {

constexpr double kNoCandidate = FLT_MAX;

void reportNoConvergence(TMessageSink& messages, int remaining, bool withCount) {
  if (withCount)
    messages.error() << "Simulations did not converge. MRCA not found! (" << remaining << " lineages remaining)" << std::endl;
  else
    messages.error() << "Simulations did not converge. MRCA not found!" << std::endl;
}

// How a run of coalescencesInOneDeme ended.
enum class TOneDemeEnd {
  lineagesLeft,  // the deme holds fewer than two lineages, or the root is made
  eventFirst,    // the next historical event comes before the drawn coalescence
  failed,        // step limit, no possible waiting time, or a pair not found: report and give up
};

// The coalescences of one live deme of constant size that holds every active
// lineage, with no migration: each step is one waiting time and one join. The
// same draws in the same order and the same joins as implementCoalEventCT and
// joinPair, but with the loop's state (buffer positions, lineage count, next
// node) in locals, written back when the loop ends: through the members, every
// draw and every join waited on a store and a reload of the same field, which
// cost about a third of a small genealogy.
// ExpectedTimes: the deterministic end of the frequency-data path (each
// interval takes its expected length, no logarithm drawn, no step counted,
// no event left to come first). Spectra: every join goes to c.sfsAtJoins,
// which is not null (the data engine's loop, without them, keeps more of its
// state in registers).
template <bool ExpectedTimes, bool Spectra>
TOneDemeEnd coalescencesInOneDemeWith(TDemeCollection& c, TDeme& d, double& time, double nextEventTime,
                                      int& stepsDone) {
  assert(d.alive && d.noGrowth && d.lineages.last == d.numLineages - 1);
  GlobalRandom& ran = *c.ranGen;
  double const* const inv = TDemeCollection::invNChoose2;
  double const* const uniforms = ran.ranNums;
  float const* const logs = ran.logRanNums;
  int ui = ran.ranNumIndex;
  int li = ran.logRanNumIndex;
  // A refill of either block may fill both (a lazily seeded generator).
  const auto refill = [&](void (GlobalRandom::*update)()) {
    ran.ranNumIndex = ui;
    ran.logRanNumIndex = li;
    (ran.*update)();
    ui = ran.ranNumIndex;
    li = ran.logRanNumIndex;
  };
  const auto index = [&](int n) {
    if (ui == GlobalRandom::bufferSize) [[unlikely]]
      refill(&GlobalRandom::updateRanNums);
    const int i = static_cast<int>(uniforms[ui++] * n);
    return i < n ? i : n - 1;  // as GlobalRandom::nextIndex
  };
  TNode** const items = d.lineages.items;
  TNode* const firstInternal = c.tree.nodes.nodes + c.tree.numLeaves;
  TNode* next = c.tree.nextInternalNode();
  TExpectedSpectra* const spectra = c.sfsAtJoins;
  assert(Spectra == (spectra != nullptr));
  double t = time;
  int steps = stepsDone;
  const int id = d.id;
  const double size = d.sizeCT;
  const double emigRate = d.emigRate;
  double totMigrRate = c.totMigrRate;
  int n = d.numLineages;
  int remaining = c.remainingLineages;
  TOneDemeEnd end = TOneDemeEnd::lineagesLeft;
  while ((ExpectedTimes || remaining > 1) && n >= 2) {
    if constexpr (ExpectedTimes) {
      t += inv[n] * size;
    } else {
      if (++steps > kMaxCoalescentSteps) {
        end = TOneDemeEnd::failed;
        break;
      }
      if (li == GlobalRandom::bufferSize) [[unlikely]]
        refill(&GlobalRandom::updateLogRanNums);
      const float logU = logs[li++];
      // As nextUnitExponential: a logarithm above 0 counts as 0.
      double w = inv[n] * size * (logU < 0.0f ? -static_cast<double>(logU) : 0.0);
      if (!(w < kNoCandidate)) w = kNoCandidate;  // no candidate: only an event can follow
      if (t + w > nextEventTime) {
        end = TOneDemeEnd::eventFirst;
        break;
      }
      if (w == kNoCandidate) {
        end = TOneDemeEnd::failed;
        break;
      }
      t += w;
    }
    int a = 0;
    int b = 1;
    if (n > 2) {
      a = index(n);
      b = index(n);
      int redraws = 0;
      while (b == a && redraws < 1000) {
        b = index(n);
        ++redraws;
      }
      if (b == a) [[unlikely]] {
        // 1000 redraws all equal to the first: one more uniform, and no join.
        (void)index(n);
        if constexpr (ExpectedTimes) {
          end = TOneDemeEnd::failed;
          break;
        }
        continue;
      }
    }
    assert(next < firstInternal + c.tree.numLeaves - 1);
    TNode* const node = next++;
    joinLineages(items, a, b, n - 1, node, id, t);
    --n;
    if (remaining-- == 2) c.tree.root = node;
    if (emigRate > 0) totMigrRate -= emigRate;
    if constexpr (Spectra) spectra->addJoin(*node);
  }
  time = t;
  stepsDone = steps;
  ran.ranNumIndex = ui;
  ran.logRanNumIndex = li;
  d.numLineages = n;
  d.lineages.last = n - 1;
  c.remainingLineages = remaining;
  c.tree.numInternal = static_cast<int>(next - firstInternal);
  c.totMigrRate = totMigrRate;
  return end;
}

template <bool ExpectedTimes>
TOneDemeEnd coalescencesInOneDeme(TDemeCollection& c, TDeme& d, double& t, double nextEventTime, int& steps) {
  return c.sfsAtJoins ? coalescencesInOneDemeWith<ExpectedTimes, true>(c, d, t, nextEventTime, steps)
                      : coalescencesInOneDemeWith<ExpectedTimes, false>(c, d, t, nextEventTime, steps);
}

}  // namespace

void TDemeCollection::rescaleEventsCT() {
  const double scale = 1.0 / CTTimeUnit;
  for (int i = 0; i < events.count; ++i) events[i].timeCT = static_cast<double>(events[i].time) * scale;
}

void TDemeCollection::adjustDemeSizesCT(double const& time) {
  const double dt = time - lastSizeUpdateTime;
  for (int i = 0; i < numGrowingDemes; ++i) {
    TDeme& d = demes[growingDemes[i]];
    d.sizeCT *= std::exp(dt * d.growthRateCT);
    if (d.sizeCT <= 0) {
      d.sizeCT = 1.0 / CTTimeUnit;
      migrationActive = updateMigrProbaPerActiveDemeToDeadDeme(d);
      d.alive = false;
    } else if (d.sizeCT > FLT_MAX) {
      d.sizeCT = FLT_MAX;
      if (d.numLineages > 0) {
        messages->error() << "TDemeCollection::adjustDemeSizesCT: Deme size set to MAXFLOAT in deme " << d.id
                          << " as it was reaching INFINITY!\n";
      }
    }
  }
  lastSizeUpdateTime = time;
}

int TDemeCollection::implementEventCT(int const& eventIndex, double time, bool record) {
  return applyEvent(eventIndex, time, record, false);
}

int TDemeCollection::implementEventCTForFreqData(int const& eventIndex, double time, bool) {
  return applyEvent(eventIndex, time, false, true);
}

// Models without growth never make a deme grow: the growth step of an event
// (rate 0) changes nothing, so both frequency-data event functions are one.
int TDemeCollection::implementEventCTForFreqDataNoGrowth(int const& eventIndex, double time, bool) {
  return applyEvent(eventIndex, time, false, true);
}

int TDemeCollection::applyEvent(int const& eventIndex, double time, bool record, bool forFreqData) {
  assert(eventIndex >= 0 && eventIndex < events.count);
  THistoricalEvent const& e = events[eventIndex];
  assert(e.source >= 0 && e.source < numDemes && e.sink >= 0 && e.sink < numDemes);
  TDeme& S = demes[e.source];

  if (e.isSampleAge) {
    const int before = S.numLineages;
    if (S.activePos < 0) S.addDemeToActiveList(this);
    S.reactivateLineages(time, this);
    // A deme without sample (or whose sample could not be added) must not sit
    // in the active list empty: a later arrival would add it a second time.
    if (S.numLineages == 0) S.removeDemeFromActiveList(this);
    if (!S.alive && S.numLineages > 0) {
      (void)updateMigrProbaPerActiveDemeToDeadDeme(S);
      return 0;
    }
    totMigrRate += (S.numLineages - before) * S.emigRate;
    migrationActive = !migrationStopped && totMigrRate > 0;
    if (S.inbreedingCoef > 0) {
      const int joined =
          forFreqData ? S.implementInbreedingAndUpdateSFS(*this, time) : S.implementInbreeding(*this, time);
      if (joined == 0) return 0;
    }
  } else {
    TDeme& K = demes[e.sink];
    // 1. Mass migration (backward in time: the source's lineages move into the sink).
    if (&S != &K && S.numLineages > 0 && e.migrants > 0) {
      if (K.alive && e.migrants >= 1) {
        S.removeDemeFromActiveList(this);
        totMigrRate -= S.numLineages * S.emigRate;
        if (K.numLineages == 0) K.addDemeToActiveList(this);
        const int moved = S.numLineages;
        for (int i = 0; i < moved; ++i) {
          TNode* node = S.lineages.items[i];
          node->curDeme = K.id;
          K.lineages.Add(node);
        }
        totMigrRate += moved * K.emigRate;
        K.numLineages += moved;
        S.numLineages = 0;
        S.lineages.clear();
      } else if (K.alive) {
        int j = 0;
        const int n = S.numLineages;
        for (int i = 0; i < n; ++i)
          if (e.migrants > ranGen->nextUniform()) ++j;
        totMigrRate -= S.emigRate * j;
        totMigrRate += j * K.emigRate;
        for (int i = 0; i < j; ++i) {
          const int h = S.migrateNoRec(K, this);
          if (record) recordEvent(TTinyEvent::migration(time, h, S.id, K.id));
        }
      } else if (K.numLineages == 0) {
        messages->error() << "Migration to an inactive deme (" << K.id << ")" << std::endl;
      }
    }
    // 2. Size, or an instantaneous bottleneck of the source.
    if (e.isInstantBottleneck) {
      S.implementInstantaneousBottleneck(*this, e, false, false, 0);
    } else if (!applyEventSize(e)) {
      return 0;
    } else if (forFreqData && K.sizeCT > 0 && !K.alive) {
      // A deme of size 0 that gets a size exists from then on (it can
      // receive the lineages of a later admixture pulse).
      K.alive = true;
    }
    applyEventGrowthAndMigration(e, time);
  }
  if (record) recordHistoricalEvent(eventIndex, time);
  return 1;
}

void TDemeCollection::recordHistoricalEvent(int eventIndex, double time) {
  recordEvent(TTinyEvent::historical(time, eventIndex));
}

bool TDemeCollection::applyEventSize(THistoricalEvent const& e) {
  TDeme& K = demes[e.sink];
  K.sizeCT = e.isAbsoluteResize ? e.newSize / CTTimeUnit : e.newSize * K.sizeCT;
  // A size of 0 (or a meaningless negative or undefined one) ends the deme.
  if (!(K.sizeCT > 0) && K.alive) {
    migrationActive = updateMigrProbaPerActiveDemeToDeadDeme(K);
    K.alive = false;
    if (extinctionFailure) return false;
  }
  return true;
}

void TDemeCollection::applyEventGrowthAndMigration(THistoricalEvent const& e, double time) {
  TDeme& K = demes[e.sink];
  // Growth. A deme that starts growing when none grew counts its growth
  // from now, not from the last time sizes were brought up to date.
  if (!e.keepGrowthRate) {
    if (numGrowingDemes == 0) lastSizeUpdateTime = time;
    K.set_growth_rate(*this, e.growthRate);
    if (numGrowingDemes > 0) adjustDemeSizesCT(time);
  }
  // Migration matrix.
  if (!e.keepMigMatrix && e.migMatrix != curMatrix) {
    assert(migrMatrices && e.migMatrix >= 0 && e.migMatrix < migrMatrices->count);
    curMatrix = e.migMatrix;
    curMatrixRows = (*migrMatrices)[curMatrix].rates;
    buildEmigrProbaListForAllDemes(false);
    migrationStopped = false;
    migrationActive = resetMigrProbaInAllDemes();
  }
  // No migration from now on (until a later change of matrix).
  if (e.noMigration) {
    migrationActive = false;
    migrationStopped = true;
  }
}

int TDemeCollection::buildTreeNoRecContinousTime() { return buildTreeContinuousTime<false>(); }

int TDemeCollection::buildTreeNoRecContinousTimeForFreqData() { return buildTreeContinuousTime<false, true>(); }

int TDemeCollection::buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth() {
  return buildTreeContinuousTime<false, true>();
}

template <bool Record, bool FreqData>
int TDemeCollection::buildTreeContinuousTime() {
  // ---- start ----
  findGrowingDemes();
  remainingLineages = iniNumLineages;
  curMatrix = 0;
  if (migrMatrices && migrMatrices->count > 0) curMatrixRows = (*migrMatrices)[0].rates;
  tree.numSites = numSites;
  tree.root = nullptr;
  for (int i = 0; i < numActiveDemes; ++i) activeDemes[i] = -1;
  numActiveDemes = 0;
  if (!eventsRescaled) {
    rescaleEventsCT();
    eventsRescaled = true;
  }
  migrationStopped = false;
  someDemeDied = false;
  extinctionFailure = false;
  lastSizeUpdateTime = 0;
  for (int i = 0; i < numDemes; ++i) {
    TDeme& d = demes[i];
    d.sizeCT = d.initSizeCT;
    d.alive = d.initSizeCT > 0;
    d.activePos = -1;
    if (d.isDelayed) {
      d.numLineages = 0;
    } else if (d.numLineages > 0) {
      d.addDemeToActiveList(this);
    }
  }
  for (int i = 0; i < numDemes; ++i) {
    if (!demes[i].alive && demes[i].numLineages > 0) {
      (void)updateMigrProbaPerActiveDemeToDeadDeme(demes[i]);
      return VLM_FAILED(kTreeDemeExtinct);
    }
  }
  if (isInbreeding) {
    for (int i = 0; i < numDemes; ++i)
      if (!demes[i].isDelayed && demes[i].inbreedingCoef > 0) (void)demes[i].implementInbreeding(*this, 0.0);
  }
  migrationActive = resetMigrProbaInAllDemes();

  // ---- event loop ----
  GlobalRandom& ran = *ranGen;
  double const* const inv = invNChoose2;
  TDeme* const d0 = demes;
  int* const active = activeDemes;
  double t = 0;
  int nextEvent = 0;
  const int eventCount = events.count;
  // Time of the next historical event, +infinity when none is left.
  auto timeOfEvent = [this, eventCount](int i) {
    return i < eventCount ? events.items[i].timeCT : HUGE_VAL;
  };
  double nextEventTime = timeOfEvent(0);
  // The events at nextEventTime, all of them, at time t = that time; then
  // the next event's time and the migration rates after them. Returns 1, or
  // kTreeDemeExtinct when a deme died holding lineages.
  auto applyEventsAt = [&](int& next, double& nextTime, double& now) {
    now = nextTime;
    if (numGrowingDemes > 0)
      adjustDemeSizesCT(now);
    else
      lastSizeUpdateTime = now;
    if (extinctionFailure) return VLM_FAILED(kTreeDemeExtinct);
    do {
      if constexpr (FreqData)
        (void)implementEventCTForFreqData(next, now, false);
      else
        (void)implementEventCT(next, now, Record);
      ++next;
      if (extinctionFailure) return VLM_FAILED(kTreeDemeExtinct);
    } while (next < eventCount && events.items[next].timeCT == now);
    nextTime = timeOfEvent(next);
    refreshMigrationAfterEvents();
    return 1;
  };
  int steps = 0;
  for (;;) {
    if (remainingLineages <= 1) {
      if (tree.root) {
        VLM_ASSERT_GENEALOGY(*this, TGenealogyCheck::lineageState);
        // The events above the root still shape the genealogies that later
        // replays derive from this one.
        if constexpr (Record)
          for (int i = nextEvent; i < eventCount; ++i) recordHistoricalEvent(i, events.items[i].timeCT);
        return 1;
      }
      reportNoConvergence(*messages, remainingLineages, false);
      return VLM_FAILED(-steps);
    }
    if (++steps > kMaxCoalescentSteps) {
      reportNoConvergence(*messages, remainingLineages, true);
      return VLM_FAILED(-steps);
    }

    if constexpr (FreqData) {
      // Deterministic end: with every event applied, no migration, and all
      // lineages in one deme of constant size, the tree's shape no longer
      // depends on its times, and every expected-spectrum contribution is
      // linear in them: each remaining interval takes its expected length
      // (no logarithm drawn), only the pairs that join stay random.
      if (nextEvent == eventCount && !(migrationActive && totMigrRate > 0) && numActiveDemes == 1) {
        TDeme& d = d0[active[0]];
        if (d.noGrowth && d.numLineages == remainingLineages) {
          if (d.alive) {
            if (coalescencesInOneDeme<true>(*this, d, t, HUGE_VAL, steps) == TOneDemeEnd::failed) {
              reportNoConvergence(*messages, remainingLineages, true);
              return VLM_FAILED(-steps);
            }
            continue;
          }
          const double size = d.sizeCT;
          while (d.numLineages >= 2) {
            t += inv[d.numLineages] * size;
            if (d.implementCoalEventCT(*this, t, false) == 0) {
              reportNoConvergence(*messages, remainingLineages, true);
              return VLM_FAILED(-steps);
            }
          }
          continue;
        }
      }
    }

    // One deme of constant size holds every active lineage and nothing else
    // can happen before the next historical event: each step is one waiting
    // time and one coalescence, taken here without the rest of the step's
    // bookkeeping. The draws are those of the full step below (no migration
    // time, one waiting time for the one deme), in the same order.
    if (numActiveDemes == 1 && numGrowingDemes == 0 && !(migrationActive && totMigrRate > 0) &&
        (!FreqData || nextEvent < eventCount)) {
      TDeme& d = d0[active[0]];
      if (!Record && d.alive && d.noGrowth && d.numLineages >= 2) {
        switch (coalescencesInOneDeme<false>(*this, d, t, nextEventTime, steps)) {
          case TOneDemeEnd::lineagesLeft:
            break;
          case TOneDemeEnd::eventFirst:
            if (const int status = applyEventsAt(nextEvent, nextEventTime, t); status != 1) return status;
            break;
          case TOneDemeEnd::failed:
            reportNoConvergence(*messages, remainingLineages, true);
            return VLM_FAILED(-steps);
        }
        continue;
      }
      if (d.noGrowth && d.numLineages >= 2) {
        const double size = d.sizeCT;
        bool eventFirst = false;
        double w = 0;
        while (remainingLineages > 1 && d.numLineages >= 2) {
          if (++steps > kMaxCoalescentSteps) {
            reportNoConvergence(*messages, remainingLineages, true);
            return VLM_FAILED(-steps);
          }
          w = inv[d.numLineages] * size * nextUnitExponential(ran);
          if (!(w < kNoCandidate)) w = kNoCandidate;  // no candidate: only an event can follow
          if (t + w > nextEventTime) {
            eventFirst = true;
            break;
          }
          if (w == kNoCandidate) {
            reportNoConvergence(*messages, remainingLineages, true);
            return VLM_FAILED(-steps);
          }
          t += w;
          (void)d.implementCoalEventCT(*this, t, Record);
        }
        if (eventFirst) {
          if (const int status = applyEventsAt(nextEvent, nextEventTime, t); status != 1) return status;
        }
        continue;
      }
    }

    // Candidate waiting times; a later candidate wins only when strictly smaller.
    double w = kNoCandidate;
    int chosen = -1;  // -2: migration; >= 0: coalescence in that deme
    if (migrationActive && totMigrRate > 0) {
      const double mw = nextUnitExponential(ran) / totMigrRate;
      if (mw < kNoCandidate) {
        w = mw;
        chosen = -2;
      }
    }
    const int numActive = numActiveDemes;
    for (int a = 0; a < numActive; ++a) {
      TDeme& d = d0[active[a]];
      const int n = d.numLineages;
      if (n < 2) continue;
      const double E = nextUnitExponential(ran);
      double cw;
      if (d.noGrowth) {
        cw = inv[n] * d.sizeCT * E;
      } else {
        cw = growingWaitingTime(d, inv[n], t, lastSizeUpdateTime, E);
      }
      if (cw < w) {
        w = cw;
        chosen = active[a];
      }
    }

    // A historical event comes first when it lies strictly before t + w.
    if (t + w > nextEventTime) {
      if (const int status = applyEventsAt(nextEvent, nextEventTime, t); status != 1) return status;
      continue;
    }

    if (chosen == -1) {
      // Nothing can happen any more: no event left, no migration, no deme
      // with two lineages. Waiting for the step limit would change nothing.
      reportNoConvergence(*messages, remainingLineages, true);
      return VLM_FAILED(-steps);
    }

    t += w;
    if (chosen == -2) {
      const double target = totMigrRate * ran.nextUniform();
      double sum = 0;
      for (int a = 0; a < numActiveDemes; ++a) {
        TDeme& d = d0[active[a]];
        sum += d.numLineages * d.emigRate;
        if (sum > target) {
          if (d.implementMigrEventCT(*this, t, Record) == -1) {
            // No live destination was drawn. On the frequency-data path this is
            // a rejected event of the process: time stays where it went.
            if constexpr (!FreqData) t -= w;
          } else if (numGrowingDemes > 0) {
            adjustDemeSizesCT(t);
            if (extinctionFailure) return VLM_FAILED(kTreeDemeExtinct);
          }
          break;
        }
      }
    } else {
      if (numGrowingDemes > 0) {
        adjustDemeSizesCT(t);
        if (extinctionFailure) return VLM_FAILED(kTreeDemeExtinct);
      }
      (void)d0[chosen].implementCoalEventCT(*this, t, Record);
    }
  }
}

template int TDemeCollection::buildTreeContinuousTime<false>();
template int TDemeCollection::buildTreeContinuousTime<true>();
template int TDemeCollection::buildTreeContinuousTime<false, true>();
