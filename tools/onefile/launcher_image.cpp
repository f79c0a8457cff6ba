// The launcher image that onefile carries is the launcher's library alone
// (its wWinMain and everything it calls); an executable target needs one
// source of its own, and this is it.
