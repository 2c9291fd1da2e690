// The generation routes: records, cards, the model catalogue and the call log.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "generation/generations.h"
#include "home/client.h"

namespace loomhall::api {

// Both members are references, so the struct owns neither object: they must be supplied when it is
// created and must outlive it.
struct GenerationRoutes {
  generation::Generations& generations;
  home::Client& home;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void listGenerations(Response& w, Request& r);
  void createGeneration(Response& w, Request& r);
  void getGeneration(Response& w, Request& r);
  void deleteGeneration(Response& w, Request& r);
  void listGenerationCards(Response& w, Request& r);
  // Hides one card, whereas deleteGeneration removes a generation together with its cards, hidden
  // ones included.
  void deleteGenerationCard(Response& w, Request& r);
  void genModels(Response& w, Request& r);
  void generationLogs(Response& w, Request& r);
};

}  // namespace loomhall::api
