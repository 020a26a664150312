// The installer for the timing cases: ends at once, so a run measures the
// launcher (or the peer) and not the installer.
int main()
{
    return 0;
}
