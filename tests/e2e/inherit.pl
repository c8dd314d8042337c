#!/usr/bin/perl
# Starts a program with the state that a careless parent leaves behind, which exec keeps.
# usage: inherit.pl [ignore=SIG,...] [block=SIG,...|all] [pending=SIG,...] [alarm=SECONDS]
#                   [interval=SECONDS] [broken=FD] [argv0=NAME] -- PROGRAM [ARGUMENT...]
#   ignore    SIG_IGN                 block     blocked (all: every signal that can be)
#   pending   blocked, and sent once, so that it is pending at exec
#   alarm     alarm()                 interval  an interval timer that repeats
#   broken=FD a pipe whose reader has gone, on descriptor FD
use strict;
use warnings;
use POSIX ();
use Time::HiRes ();

my %set;
while (@ARGV && $ARGV[0] ne '--') {
  my ($key, $value) = split /=/, shift(@ARGV), 2;
  $set{$key} = $value;
}
shift @ARGV;
die "usage: inherit.pl [KEY=VALUE...] -- PROGRAM [ARGUMENT...]\n" unless @ARGV;
sub numbers { map { my $n = $_; $n =~ /^\d+$/ ? $n : eval "POSIX::SIG$n()" } split /,/, $_[0] // '' }

$SIG{$_} = 'IGNORE' for split /,/, $set{ignore} // '';
my $blocked = POSIX::SigSet->new;
if (($set{block} // '') eq 'all') {
  $blocked->fillset;
} else {
  $blocked->addset($_) for numbers($set{block}), numbers($set{pending});
}
POSIX::sigprocmask(POSIX::SIG_BLOCK(), $blocked) or die "sigprocmask: $!\n";
kill $_, $$ for numbers($set{pending});
alarm $set{alarm} if defined $set{alarm};
Time::HiRes::setitimer(Time::HiRes::ITIMER_REAL(), $set{interval}, $set{interval}) if defined $set{interval};
if (defined $set{broken}) {
  pipe(my $reader, my $writer) or die "pipe: $!\n";
  close $reader;
  POSIX::dup2(fileno($writer), $set{broken}) // die "dup2: $!\n";
}
my $program = $ARGV[0];
$ARGV[0] = $set{argv0} if defined $set{argv0};
exec {$program} @ARGV or die "exec $program: $!\n";
