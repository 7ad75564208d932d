#pragma once
// The ds containers other subsystems fill, as the services the shell plugs into them: the
// asynchronous events' result maps, the collision built-ins' _list forms and the CSV loader's
// grids. Each table lives as long as the process.

struct AsyncMapServices;
struct GameListHooks;
struct GameDsGridHooks;
struct CsvGridService;

const AsyncMapServices* DS_GetAsyncMapServices();
const GameListHooks& DS_GetListHooks();
const GameDsGridHooks& DS_GetGridHooks();
const CsvGridService* DS_GetCsvGridService();
