#!/usr/bin/perl
# Extracts the SQL examples of a README into files that readme.sh runs.
#   examples.pl README.md DIR
# writes, for the k-th ```sql block (k from 01):
#   DIR/k.sql       the block
#   DIR/k.expected  the ```text block right after it, when there is one:
#                   the output psql prints for the block
#   DIR/k.where     where it runs: the word of an "<!-- example: WORD -->"
#                   line just before the block (see readme.sh), else "main"
#   DIR/k.title     the section heading above the block
# and DIR/inline.tsv: every inline example "`expression` → `result`" (or
# "`SELECT ...` → `row`, `row`") of the prose and tables, one per line as
# expression, tab, result.
use strict;
use warnings;
use utf8;

my ($readme, $dir) = @ARGV;
open(my $in, '<:encoding(UTF-8)', $readme) or die "$readme: $!\n";
my @lines = <$in>;
close $in;

sub put {
  my ($path, $text) = @_;
  open(my $out, '>:encoding(UTF-8)', $path) or die "$path: $!\n";
  print $out $text;
  close $out;
}

my ($heading, $where, $block, $fence, $count, $last) = ('', 'main', undef, '', 0, undef);
my $inline = '';
for my $line (@lines) {
  if (defined $block) {
    if ($line =~ /^```\s*$/) {
      if ($fence eq 'sql') {
        $last = sprintf('%02d', ++$count);
        put("$dir/$last.sql", $block);
        put("$dir/$last.where", "$where\n");
        put("$dir/$last.title", "$heading\n");
      } elsif ($fence eq 'text' && defined $last) {
        put("$dir/$last.expected", $block);
      }
      $last = undef unless $fence eq 'sql';
      ($block, $where) = (undef, 'main');
    } else {
      $block .= $line;
    }
    next;
  }
  if ($line =~ /^```(\w*)/) {
    ($block, $fence) = ('', $1);
    $last = undef unless $fence eq 'text';
    next;
  }
  $heading = $1 if $line =~ /^#+\s+(.*?)\s*$/;
  if ($line =~ /^<!-- example: (\S+) -->/) {
    $where = $1;
    next;
  }
  $last = undef if $line =~ /\S/;
  # An example: `expression` → `result` with more results separated by
  # ", ", up to the next example of the same line.
  while ($line =~ /`([^`]+)` → ((?:`[^`]*`)(?:, `[^`]*`(?! →))*)/g) {
    my ($expression, $results) = ($1, $2);
    $results =~ s/`//g;
    $inline .= "$expression\t$results\n";
  }
}
put("$dir/inline.tsv", $inline);
